/*
 * Checks that `run_parallel` runs each index once, passes an exception on to its caller, and
 * finishes even when its callers occupy the blocking pool.
 */
#include "minecraft/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include "core/blocking.hpp"
#include "core/runtime.hpp"

namespace tarvelin::minecraft {
namespace {

TEST(RunParallel, EveryItemOnceAndExceptionsReachTheCaller) {
  for (std::size_t n : {0u, 1u, 7u, 1000u}) {
    std::vector<std::atomic<int>> seen(n);
    run_parallel(n, [&](std::size_t i) { seen[i].fetch_add(1); });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i].load(), 1) << n << " " << i;
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(run_parallel(50,
                            [&](std::size_t i) {
                              ran.fetch_add(1);
                              if (i == 3) throw std::runtime_error("item 3");
                            }),
               std::runtime_error);
  // Item 3 throws, yet all 50 items run: the exception reaches the caller only after the rest are
  // done.
  EXPECT_EQ(ran.load(), 50);
}

// Called from every pool thread at once, the callers still finish: each works through its own
// items when no helper is free.
TEST(RunParallel, FinishesWhenThePoolIsBusyWithCallers) {
  std::size_t threads = runtime::sizes().blocking_threads;
  std::vector<std::future<int>> callers;
  for (std::size_t t = 0; t < threads; ++t) {
    callers.push_back(runtime::spawn_blocking([] {
      std::atomic<int> sum{0};
      run_parallel(64, [&](std::size_t i) { sum.fetch_add(static_cast<int>(i)); });
      runtime::Background job([&] { sum.fetch_add(1); });
      // Waits for the job, which refers to the local `sum`; returning earlier would lose its 1 and
      // leave it a dead reference. Each caller thus gets 2016 + 1 = 2017.
      job.finish();
      return sum.load();
    }));
  }
  for (auto& c : callers) EXPECT_EQ(c.get(), 64 * 63 / 2 + 1);
}

}  // namespace
}  // namespace tarvelin::minecraft
