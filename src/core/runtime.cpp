#include "core/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/free_memory.hpp"

namespace tarvelin::runtime {
namespace {

thread_local bool io_thread = false;

// How long an idle blocking thread waits for more work before it ends. Bursts of blocking
// work (a file check, a sync, an unpack) keep their threads; a launcher at rest holds none.
constexpr std::chrono::milliseconds kBlockingLinger{5000};
// How long the pool stays quiet before it hands freed memory back. Short against the linger,
// so that work repeated every few seconds (the page's start-up update checks) does not hold
// each round's freed memory until the last round's threads end; long against the gaps inside
// a burst (a file check posts its next job at once), so a burst is trimmed once, after it.
constexpr std::chrono::milliseconds kBlockingRestAfter{1000};

// What the pool does when it falls quiet: caches kept for the next burst's sake go, and the
// memory freed during the burst is handed back.
void rest() {
  http::release_idle_caches();
  platform::return_free_memory();
}

struct Runtime {
  explicit Runtime(Sizes s)
      : sizes(s), io(static_cast<int>(s.io_threads)), guard(asio::make_work_guard(io)),
        pool(s.blocking_threads, kBlockingLinger, &rest, kBlockingRestAfter) {
    for (std::size_t i = 0; i < s.io_threads; ++i) {
      threads.emplace_back([this] {
        io_thread = true;
        // A handler that throws must not end the thread: log it and go on running.
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
            report_task_exception(std::current_exception());
          }
        }
      });
    }
  }

  Sizes sizes;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  BlockingPool pool;
  std::vector<std::thread> threads;
};

std::once_flag started;
// Never destroyed: tasks may still run while the process exits.
Runtime* instance = nullptr;

Runtime& get() {
  start();
  return *instance;
}

}  // namespace

Sizes sizes_for(std::size_t cores) {
  cores = std::max<std::size_t>(cores, 1);
  // Task threads only resume coroutines and fire timers: every wait on the network or the
  // disk is a job on the blocking pool. Two keep tasks moving while one handler runs long,
  // whatever the machine. Blocking work may wait on disks and slow peers, and one blocking
  // job may wait for another, so that pool is generous.
  return Sizes{2, std::clamp<std::size_t>(cores * 4, 16, 64)};
}

void start(std::size_t io_threads, std::size_t blocking_threads) {
  std::call_once(started, [&] {
    Sizes s = sizes_for(std::thread::hardware_concurrency());
    if (io_threads != 0) s.io_threads = io_threads;
    if (blocking_threads != 0) s.blocking_threads = blocking_threads;
    instance = new Runtime(s);
  });
}

Sizes sizes() { return get().sizes; }

asio::io_context& io() { return get().io; }

BlockingPool& blocking_pool() { return get().pool; }

bool on_io_thread() { return io_thread; }

void co_spawn_detached(std::function<asio::awaitable<void>()> body) {
  asio::co_spawn(io(), std::move(body), [](std::exception_ptr error) {
    if (error) report_task_exception(error);
  });
}

void report_task_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::error("Tarvelin", cat("[Task] ", e.what()));
  } catch (...) {
    log::error("Tarvelin", "[Task] unknown exception");
  }
}

}  // namespace tarvelin::runtime
