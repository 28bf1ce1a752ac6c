#pragma once
// Joins calls that would do the same work at the same time: the first call for a key runs the
// work, a call that finds it still running waits and takes its result (or its exception), and
// the next call after it has ended runs the work anew. Nothing is kept once a run ends, so a
// join never hands out a result older than a run that was still going when the caller came.
//
// Blocking; any thread. A waiter holds its thread until the run ends, so the work must finish
// on its own thread without waiting on work queued behind the waiters (no job posted to the
// blocking pool and waited for): then no number of waiters can hold up the run they wait for.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarvelin {

template <class T>
class SingleFlight {
 public:
  SingleFlight() = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // `work()` for this key, or the result of the run of it that is under way.
  template <class F>
  T run(const std::string& key, F&& work) {
    std::unique_lock lock(mutex_);
    if (auto found = runs_.find(key); found != runs_.end()) {
      std::shared_ptr<Run> joined = found->second;
      ++joined->waiters;
      changed_.notify_all();
      changed_.wait(lock, [&] { return joined->ended; });
      if (joined->error) std::rethrow_exception(joined->error);
      return *joined->value;
    }
    auto own = std::make_shared<Run>();
    runs_.emplace(key, own);
    lock.unlock();
    try {
      T value = std::forward<F>(work)();
      end(key, *own, &value, nullptr);
      return value;
    } catch (...) {
      end(key, *own, nullptr, std::current_exception());
      throw;
    }
  }

  // Waits until `n` callers wait on the run of this key under way; false when `timeout`
  // passed first. For tests that must see a join happen.
  bool wait_for_waiters(const std::string& key, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      auto found = runs_.find(key);
      return found != runs_.end() && found->second->waiters >= n;
    });
  }

 private:
  struct Run {
    std::size_t waiters = 0;
    bool ended = false;
    std::optional<T> value;
    std::exception_ptr error;
  };

  void end(const std::string& key, Run& run, const T* value, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (value) run.value = *value;
      run.error = std::move(error);
      run.ended = true;
      runs_.erase(key);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // a caller joined or a run ended
  std::map<std::string, std::shared_ptr<Run>> runs_;
};

}  // namespace tarvelin
