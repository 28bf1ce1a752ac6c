#include "core/fair_semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// Waits until `pred` holds (at most 5 s); the threads under test need a moment to queue.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

TEST(FairSemaphore, GrantsInRequestOrderAndNeverMoreThanItsPermits) {
  FairSemaphore s(1);
  ASSERT_TRUE(s.acquire());
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> queued{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    // Each waiter queues before the next one starts, so their tickets are 0 … 4 in order.
    waiters.emplace_back([&, i] {
      ++queued;
      SemaphorePermit p(s);
      std::lock_guard lock(m);
      order.push_back(i);
    });
    ASSERT_TRUE(eventually([&] { return queued.load() == i + 1; }));
    std::this_thread::sleep_for(20ms);
  }
  s.release();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(s.available(), 1u);
}

TEST(FairSemaphore, CloseRefusesWaitersAndLaterCalls) {
  FairSemaphore s(0);
  std::atomic<int> refused{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&] {
    if (!s.acquire()) ++refused;
  });
  std::this_thread::sleep_for(20ms);
  s.close();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(refused.load(), 3);
  SemaphorePermit late(s);
  EXPECT_FALSE(late.held());
}

}  // namespace
}  // namespace tarvelin
