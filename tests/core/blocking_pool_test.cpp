#include "core/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/blocking.hpp"
#include "core/runtime.hpp"

namespace tarvelin::runtime {
namespace {

using namespace std::chrono_literals;

// Long enough that no thread ends by itself while a test looks at the counts.
constexpr auto kNeverIdleLongEnough = std::chrono::milliseconds(std::chrono::hours(1));
constexpr auto kPatience = 60s;

// Holds every job that waits on it until `open`.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A job that holds its thread until `finish` (the anticheat monitor's pause, a download);
// it is let go at the latest when the test leaves, even after a failed assertion.
class LongJob {
 public:
  explicit LongJob(BlockingPool& pool) {
    asio::post(pool, [this] {
      started_.set_value();
      gate_.wait();
      left_.set_value();
    });
    started_.get_future().wait();
  }
  ~LongJob() { finish(); }
  void finish() {
    gate_.open();
    if (left_future_.valid()) left_future_.get();
  }

 private:
  Gate gate_;
  std::promise<void> started_, left_;
  std::future<void> left_future_ = left_.get_future();
};

// Posts `jobs` jobs that each wait until all of them run, so each takes a thread of its own.
void post_burst(BlockingPool& pool, int jobs) {
  auto all_running = std::make_shared<std::latch>(jobs);
  for (int i = 0; i < jobs; ++i) asio::post(pool, [all_running] { all_running->arrive_and_wait(); });
}

TEST(BlockingPool, StartsThreadsOnlyAsJobsArriveAndNeverPastItsLimit) {
  struct Case {
    std::size_t limit, jobs, threads;
  };
  const Case cases[] = {{4, 0, 0}, {4, 1, 1}, {4, 3, 3}, {4, 4, 4}, {4, 9, 4}, {1, 5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", jobs " << c.jobs);
    Gate gate;
    std::atomic<std::size_t> finished{0};
    {
      BlockingPool pool(c.limit, kNeverIdleLongEnough);
      EXPECT_EQ(pool.counts().alive, 0u);
      for (std::size_t i = 0; i < c.jobs; ++i) {
        asio::post(pool, [&] {
          gate.wait();
          finished.fetch_add(1);
        });
      }
      // Every job is held, so each post found no free thread.
      EXPECT_EQ(pool.counts().alive, c.threads);
      gate.open();
      EXPECT_TRUE(pool.wait_until([&](const auto& n) { return n.idle == c.threads; }, kPatience));
      EXPECT_EQ(finished.load(), c.jobs);
      EXPECT_EQ(pool.counts().alive, c.threads);
    }
  }
}

TEST(BlockingPool, AWaitingThreadTakesTheNextJobInsteadOfANewOne) {
  BlockingPool pool(8, kNeverIdleLongEnough);
  for (int round = 0; round < 20; ++round) {
    std::promise<void> ran;
    asio::post(pool, [&] { ran.set_value(); });
    ran.get_future().get();
    ASSERT_TRUE(pool.wait_until([](const auto& n) { return n.idle == n.alive; }, kPatience));
    EXPECT_EQ(pool.counts().alive, 1u) << "round " << round;
  }
}

TEST(BlockingPool, IdleThreadsEndAndNewWorkStartsThemAgain) {
  std::atomic<int> rests{0};
  BlockingPool pool(6, 20ms, [&] { rests.fetch_add(1); });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int before = rests.load();
    post_burst(pool, 6);
    EXPECT_TRUE(pool.wait_until([](const auto& n) { return n.alive == 0; }, kPatience));
    // The rest hook ran before the last thread left (again when a thread that was slow to
    // come back from its job ended it after a rest).
    EXPECT_GT(rests.load(), before);
  }
}

// A long job (the anticheat monitor's pause, a download) keeps a thread of its own; the other
// threads still rest when they fall idle, and the next burst rests again.
TEST(BlockingPool, RestsAfterEachBurstWhileALongJobKeepsItsThread) {
  std::atomic<int> rests{0};
  BlockingPool pool(6, 20ms, [&] { rests.fetch_add(1); });
  LongJob long_job(pool);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int before = rests.load();
    post_burst(pool, 3);
    EXPECT_TRUE(pool.wait_until([](const auto& n) { return n.alive == 1; }, kPatience));
    EXPECT_GT(rests.load(), before);
  }
  long_job.finish();
  EXPECT_TRUE(pool.wait_until([](const auto& n) { return n.alive == 0; }, kPatience));
}

// With a rest delay shorter than the linger, the pool rests once a burst has been quiet for
// that delay, while its threads still wait for more work; a long job running meanwhile does
// not hold the rest back, each later burst rests again, and so does the long job's end.
TEST(BlockingPool, RestsSoonAfterEachBurstWhileItsThreadsStillWait) {
  std::atomic<int> rests{0};
  std::mutex mutex;
  std::condition_variable rested;
  BlockingPool pool(6, kNeverIdleLongEnough, [&] {
    std::lock_guard lock(mutex);
    rests.fetch_add(1);
    rested.notify_all();
  }, 20ms);
  auto wait_for_rests = [&](int n) {
    std::unique_lock lock(mutex);
    return rested.wait_for(lock, kPatience, [&] { return rests.load() >= n; });
  };
  LongJob long_job(pool);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const int before = rests.load();
    post_burst(pool, 3);
    // Every job of the burst has ended and its thread waits; then the pool rests, its
    // threads still there.
    EXPECT_TRUE(pool.wait_until([](const auto& n) { return n.alive == 4 && n.idle == 3; }, kPatience));
    ASSERT_TRUE(wait_for_rests(before + 1));
    EXPECT_EQ(pool.counts().alive, 4u);
  }
  const int before = rests.load();
  long_job.finish();
  EXPECT_TRUE(wait_for_rests(before + 1));  // what the long job freed is handed back too
}

TEST(BlockingPool, RunsJobsInOrderPastAThrowingOneAndFinishesTheQueueOnDestruction) {
  std::vector<int> order;
  {
    // The gate outlives the pool: its job may still be leaving `wait` while the pool's end
    // finishes the queue.
    Gate gate;
    BlockingPool pool(1, kNeverIdleLongEnough);
    asio::post(pool, [&] { gate.wait(); });
    asio::post(pool, [&] { order.push_back(1); });
    asio::post(pool, [] { throw std::runtime_error("job failure"); });
    asio::post(pool, [&] { order.push_back(2); });
    gate.open();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(BlockingPool, CarriesCoroutinesStartedOnItsExecutor) {
  BlockingPool pool(2, kNeverIdleLongEnough);
  auto ran_on = asio::co_spawn(
      pool.get_executor(), []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
      asio::use_future);
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  EXPECT_EQ(pool.counts().alive, 1u);
}

// The runtime's pool at its limit: a blocking job started from any thread then runs on its
// caller rather than waiting for a pool thread, so nested jobs cannot hold the pool.
TEST(BlockingPool, ARuntimeJobRunsOnItsCallerWhileEveryPoolThreadIsBusy) {
  const std::size_t limit = sizes().blocking_threads;
  Gate gate;
  std::latch all_busy(static_cast<std::ptrdiff_t>(limit));
  std::vector<std::future<void>> holders;
  for (std::size_t i = 0; i < limit; ++i) {
    holders.push_back(spawn_blocking([&] {
      all_busy.count_down();
      gate.wait();
    }));
  }
  all_busy.wait();
  EXPECT_EQ(blocking_pool().counts().alive, limit);

  std::thread::id ran_on;
  EXPECT_TRUE(run_blocking_job([&] { ran_on = std::this_thread::get_id(); }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  gate.open();
  for (auto& h : holders) EXPECT_EQ(h.wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace tarvelin::runtime
