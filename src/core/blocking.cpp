/*
 * Lets whichever thread comes first, one from the pool or the one that needs the outcome, run a
 * job exactly once. Both share one State and call its `run`; the atomic flag picks the thread that
 * executes the job, and the mutex and condition variable pass completion and any exception to the
 * other.
 */
#include "core/blocking.hpp"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include <asio/post.hpp>

#include "core/runtime.hpp"

namespace tarvelin::runtime {

struct Background::State {
  std::function<void()> job;
  std::atomic<bool> taken{false};
  bool done = false;
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable finished;

  void run() {
    // The loser returns at once, perhaps while the job is still running, so callers of `run` must
    // then wait for `done`.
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
  // The lambda shares ownership of State because the pool may reach it after the Background is
  // gone.
  asio::post(blocking_pool(), [state = state_] { state->run(); });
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
  // The exchange clears the stored error, so a second `finish` does not throw it again.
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

}  // namespace tarvelin::runtime
