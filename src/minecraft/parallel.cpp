#include "minecraft/parallel.hpp"

#include <algorithm>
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
  helpers = std::min(helpers, n - 1);
  for (std::size_t i = 0; i < helpers; ++i) asio::post(runtime::blocking_pool(), [items] { items->work(); });
  items->work();
  std::unique_lock lock(items->mutex);
  items->all_done.wait(lock, [&] { return items->finished == n; });
  if (items->error) std::rethrow_exception(items->error);
}

struct Background::State {
  std::function<void()> job;
  std::atomic<bool> taken{false};
  bool done = false;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable finished;

  void run() {
    if (taken.exchange(true)) return;
    std::exception_ptr thrown;
    try {
      job();
    } catch (...) {
      thrown = std::current_exception();
    }
    std::lock_guard lock(mutex);
    error = thrown;
    done = true;
    finished.notify_all();
  }
};

Background::Background(std::function<void()> job) : state_(std::make_shared<State>()) {
  state_->job = std::move(job);
  asio::post(runtime::blocking_pool(), [state = state_] { state->run(); });
}

Background::~Background() {
  state_->run();
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->done; });
}

void Background::finish() {
  state_->run();
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [&] { return state_->done; });
  if (auto error = std::exchange(state_->error, nullptr)) std::rethrow_exception(error);
}

Status run_blocking_job(const std::function<void()>& job) {
  try {
    Background background(job);
    background.finish();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("неизвестная ошибка");
  }
  return {};
}

}  // namespace tarvelin::minecraft
