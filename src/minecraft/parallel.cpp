/*
 * Hands out item numbers from one shared atomic counter to the caller and the posted helpers, so a
 * slow item holds up only the thread running it. The shared state is held by shared pointer
 * because a helper may start after the call has returned. The caller waits for the count of
 * finished items, not for the helpers.
 */
#include "minecraft/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <exception>
#include <utility>
#include <thread>

#include <asio/post.hpp>

#include "core/runtime.hpp"

namespace tarvelin::minecraft {

namespace {

struct Items {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  std::exception_ptr error;  // the first item that threw
  std::mutex mutex;
  std::condition_variable all_done;

  void work() {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      // A number below n belongs to an item not yet counted as finished, so the caller is still
      // waiting and its `fn` is alive.
      if (i >= n) return;
      std::exception_ptr thrown;
      try {
        (*fn)(i);
      } catch (...) {
        thrown = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (thrown && !error) error = thrown;
      if (++finished == n) all_done.notify_all();
    }
  }
};

}  // namespace

std::size_t parallel_helpers() {
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores - 1, runtime::sizes().blocking_threads);
}

void run_parallel(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t helpers) {
  if (n == 0) return;
  auto items = std::make_shared<Items>();
  items->n = n;
  items->fn = &fn;
  // The caller takes a share itself, so n = 3 posts at most two helpers. The early return for 0
  // keeps n - 1 from wrapping.
  helpers = std::min(helpers, n - 1);
  for (std::size_t i = 0; i < helpers; ++i) asio::post(runtime::blocking_pool(), [items] { items->work(); });
  items->work();
  std::unique_lock lock(items->mutex);
  items->all_done.wait(lock, [&] { return items->finished == n; });
  if (items->error) std::rethrow_exception(items->error);
}

}  // namespace tarvelin::minecraft
