// Joining calls that would do the same work at once.
#include "core/single_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// Work that runs until the test lets it end, counting its runs.
struct HeldWork {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> began;
  std::atomic<int> runs{0};

  int operator()() {
    const int n = ++runs;
    if (n == 1) began.set_value();
    released.wait();
    return 40 + n;
  }
};

TEST(SingleFlight, CallersFindingARunUnderWayTakeItsResultAndTheNextCallRunsAnew) {
  SingleFlight<int> flight;
  HeldWork work;
  auto began = work.began.get_future();
  auto leader = std::async(std::launch::async, [&] { return flight.run("doc", [&] { return work(); }); });
  ASSERT_EQ(began.wait_for(30s), std::future_status::ready);

  std::vector<std::future<int>> joiners;
  for (int i = 0; i < 3; ++i)
    joiners.push_back(std::async(std::launch::async, [&] { return flight.run("doc", [&] { return work(); }); }));
  ASSERT_TRUE(flight.wait_for_waiters("doc", 3, 30s));
  // Another key is other work: it runs at once beside the held one.
  EXPECT_EQ(flight.run("other", [] { return 7; }), 7);

  work.release.set_value();
  EXPECT_EQ(leader.get(), 41);
  for (auto& j : joiners) EXPECT_EQ(j.get(), 41);
  EXPECT_EQ(work.runs.load(), 1);

  // Nothing is kept once the run has ended.
  EXPECT_EQ(flight.run("doc", [&] { return work(); }), 42);
  EXPECT_EQ(work.runs.load(), 2);
  EXPECT_FALSE(flight.wait_for_waiters("doc", 1, 0ms));
}

TEST(SingleFlight, AnExceptionReachesEveryCallerOfTheRunAndTheKeyIsFreedAfterIt) {
  SingleFlight<int> flight;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> began;
  auto failing = [&]() -> int {
    began.set_value();
    released.wait();
    throw std::runtime_error("mirror gone");
  };
  auto leader = std::async(std::launch::async, [&] { return flight.run("doc", failing); });
  ASSERT_EQ(began.get_future().wait_for(30s), std::future_status::ready);
  auto joiner = std::async(std::launch::async, [&] { return flight.run("doc", [] { return 1; }); });
  ASSERT_TRUE(flight.wait_for_waiters("doc", 1, 30s));
  release.set_value();
  EXPECT_THROW(leader.get(), std::runtime_error);
  EXPECT_THROW(joiner.get(), std::runtime_error);
  EXPECT_EQ(flight.run("doc", [] { return 5; }), 5);
}

}  // namespace
}  // namespace tarvelin
