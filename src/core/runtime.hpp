#pragma once
// The asynchronous runtime: one multi-threaded io_context for tasks and timers, and one
// thread pool for blocking work (hashing, copying, extraction, blocking HTTP).
//
// It starts on first use (or at `start`) and lives until the process ends. Tasks run on two
// threads: they only resume coroutines and fire timers, every wait belongs on the blocking
// pool. That pool, sized from the processor count, starts its threads as work arrives and lets
// them end after a while idle (core/blocking_pool.hpp). Any thread may spawn. A task that
// throws does not take the runtime down: the exception reaches its future, or is logged for
// detached tasks.
//
//   auto f = runtime::spawn([] { return 42; });            // std::future<int>
//   runtime::spawn_blocking([] { return hash(file); }, [](auto digest) { … });  // completion on io
//   runtime::co_spawn_detached([]() -> asio::awaitable<void> {
//     auto digest = co_await runtime::blocking([] { return hash(file); });
//   });
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "core/blocking_pool.hpp"

namespace tarvelin::runtime {

struct Sizes {
  std::size_t io_threads;
  std::size_t blocking_threads;  // the most the blocking pool starts at once
};

// The sizes `start` uses for a machine with `cores` processors.
Sizes sizes_for(std::size_t cores);

// Starts the runtime once; later calls (and calls after first use) do nothing.
// `io_threads` / `blocking_threads` of 0 mean "as `sizes_for` gives them".
void start(std::size_t io_threads = 0, std::size_t blocking_threads = 0);

// The sizes in use (starting the runtime if needed).
Sizes sizes();

// The task and timer context (asio::steady_timer t(runtime::io());).
asio::io_context& io();

// The pool for blocking work.
BlockingPool& blocking_pool();

// Whether the calling thread is one of the runtime's task threads.
bool on_io_thread();

// Logs an exception that escaped a detached task.
void report_task_exception(std::exception_ptr error);

// Runs `fn` as a task; its result (or exception) arrives through the future.
template <class F>
auto spawn(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto future = task->get_future();
  asio::post(io(), [task] { (*task)(); });
  return future;
}

// Runs `fn` on the blocking pool; result through the future.
template <class F>
auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto future = task->get_future();
  asio::post(blocking_pool(), [task] { (*task)(); });
  return future;
}

// Runs `fn` on the blocking pool, then `completion` with its result as a task. An exception
// from `fn` is logged and `completion` does not run.
template <class F, class C>
void spawn_blocking(F&& fn, C&& completion) {
  using R = std::invoke_result_t<std::decay_t<F>>;
  asio::post(blocking_pool(), [fn = std::forward<F>(fn), completion = std::forward<C>(completion)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        asio::post(io(), std::move(completion));
      } else {
        asio::post(io(), [completion = std::move(completion), result = fn()]() mutable {
          completion(std::move(result));
        });
      }
    } catch (...) {
      report_task_exception(std::current_exception());
    }
  });
}

// From a coroutine: runs `fn` on the blocking pool and resumes with its result.
template <class F>
auto blocking(F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      blocking_pool().get_executor(), [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); },
      asio::use_awaitable);
}

// Starts a coroutine as a detached task; an exception it lets out is logged.
void co_spawn_detached(std::function<asio::awaitable<void>()> body);

// Runs a coroutine as a task and waits for its result. Never call it from a task thread.
template <class T>
T block_on(asio::awaitable<T> work) {
  return asio::co_spawn(io(), std::move(work), asio::use_future).get();
}

}  // namespace tarvelin::runtime
