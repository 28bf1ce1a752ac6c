/*
 * Exercises the two kinds of threads behind the runtime: a few task threads for short tasks,
 * timers and coroutines, and a larger pool for blocking work. Results come back through futures, a
 * callback or co_await, and several jobs return a number that tells which kind of thread they ran
 * on. Jobs often refer to locals of their test, so a test waits for them before it returns.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// The rows fit four blocking threads per core, held between 16 and 64: 8 cores give 32, 1 is
// raised to 16 and 64 stops at 64. A count of 0, which the standard library may report when it
// doesn't know, is treated like one core.
TEST(Runtime, SizesFollowTheProcessorCount) {
  struct Case {
    std::size_t cores, io, blocking;
  };
  const Case cases[] = {{0, 2, 16}, {1, 2, 16}, {4, 2, 16}, {8, 2, 32}, {64, 2, 64}};
  for (const auto& c : cases) {
    auto s = runtime::sizes_for(c.cores);
    EXPECT_EQ(s.io_threads, c.io) << c.cores;
    EXPECT_EQ(s.blocking_threads, c.blocking) << c.cores;
  }
  EXPECT_GE(runtime::sizes().io_threads, 2u);
}

TEST(Runtime, TasksAndBlockingWorkRunOnTheirThreads) {
  auto task = runtime::spawn([] { return runtime::on_io_thread() ? 1 : 0; });
  EXPECT_EQ(task.get(), 1);
  auto work = runtime::spawn_blocking([] { return runtime::on_io_thread() ? 1 : 2; });
  EXPECT_EQ(work.get(), 2);

  std::promise<std::pair<int, bool>> done;
  // The work runs on the blocking pool but its callback on a task thread. The callback refers to
  // the local promise, so the wait below must stay in this test.
  runtime::spawn_blocking([] { return 7; }, [&](int v) { done.set_value({v, runtime::on_io_thread()}); });
  auto [value, on_io] = done.get_future().get();
  EXPECT_EQ(value, 7);
  EXPECT_TRUE(on_io);

  auto failing = runtime::spawn([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, BlockingPoolRunsJobsSideBySide) {
  // Each job waits until all have started: this finishes only if they run at once.
  constexpr int kJobs = 12;
  // With fewer than 12 threads in the pool the latch would never open; the smallest pool size
  // checked above is 16.
  std::latch all_started(kJobs);
  std::vector<std::future<void>> jobs;
  for (int i = 0; i < kJobs; ++i) {
    jobs.push_back(runtime::spawn_blocking([&] { all_started.arrive_and_wait(); }));
  }
  for (auto& j : jobs) EXPECT_EQ(j.wait_for(10s), std::future_status::ready);
}

TEST(Runtime, CoroutinesAwaitBlockingWorkAndTimers) {
  auto result = runtime::block_on([]() -> asio::awaitable<int> {
    // The parts add up to 20 + 1 + 300 = 321. A step on the wrong kind of thread adds 100 or 1000
    // instead, so a wrong sum shows which step failed.
    int sum = co_await runtime::blocking([] { return runtime::on_io_thread() ? 100 : 20; });
    sum += runtime::on_io_thread() ? 1 : 1000;  // resumed on a task thread
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    auto before = std::chrono::steady_clock::now();
    co_await timer.async_wait(asio::use_awaitable);
    if (std::chrono::steady_clock::now() - before >= 5ms) sum += 300;
    co_await runtime::blocking([] {});
    co_return sum;
  }());
  EXPECT_EQ(result, 321);
}

// Task threads are few; a handler that runs long must still leave tasks and timers moving.
TEST(Runtime, ATaskThatRunsLongLeavesTheOtherTasksMoving) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> long_started;
  auto long_task = runtime::spawn([&long_started, released] {
    long_started.set_value();
    released.wait();
  });
  // Waits until the long task really holds its thread; otherwise the others could finish before it
  // starts and prove nothing.
  long_started.get_future().wait();
  auto other = runtime::spawn([] { return 5; });
  auto timed = asio::co_spawn(
      runtime::io(),
      []() -> asio::awaitable<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        co_await timer.async_wait(asio::use_awaitable);
        co_return runtime::on_io_thread();
      },
      asio::use_future);
  EXPECT_EQ(other.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(timed.wait_for(60s), std::future_status::ready);
  // The waits above use EXPECT and not ASSERT, so this release is reached even when one of them
  // times out.
  release.set_value();
  EXPECT_EQ(long_task.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(other.get(), 5);
  EXPECT_TRUE(timed.get());
}

TEST(Runtime, AFailingDetachedTaskLeavesTheRuntimeWorking) {
  std::promise<void> thrown;
  runtime::co_spawn_detached([&]() -> asio::awaitable<void> {
    thrown.set_value();
    throw std::runtime_error("detached failure");
    // Never reached, but its presence makes the lambda a coroutine, so the throw happens inside
    // the task and not in the caller.
    co_return;
  });
  thrown.get_future().get();
  runtime::spawn_blocking([] { throw std::runtime_error("blocking failure"); }, [] {});
  std::vector<std::future<int>> after;
  for (int i = 0; i < 32; ++i) after.push_back(runtime::spawn([i] { return i; }));
  int total = 0;
  for (auto& f : after) total += f.get();
  // The numbers 0 to 31 add up to 496, so a task lost after the two failures would show, unless it
  // was the one returning 0.
  EXPECT_EQ(total, 31 * 32 / 2);
}

}  // namespace
}  // namespace tarvelin
