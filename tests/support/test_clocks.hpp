#pragma once
// Clocks the tests install (ScopedClock) in place of the process's clock, one for each way a
// test takes control of the waits of the code under test:
// - RecordingClock: manual time; records every pause and can act on each one.
// - GatedClock: manual time; each pause lasts until the test lets it end (or forever).
// - QuickClock: real time with every wait shortened; records the waits asked for.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"

namespace tarvelin::test {

// Time moves only by the pauses asked for and by advance(). Each pause is recorded, moves the
// clock by its length, and then calls the hook with its number (the first is 1) on the
// pausing thread.
class RecordingClock final : public Clock {
 public:
  using Hook = std::function<void(std::size_t)>;

  Monotonic now() const override { return manual_.now(); }
  Wall wall_now() const override { return manual_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    Hook hook;
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      pauses_.push_back(d);
      n = pauses_.size();
      hook = hook_;
    }
    manual_.advance(d);
    if (hook) hook(n);
  }
  void advance(std::chrono::nanoseconds d) { manual_.advance(d); }
  // How far the clock has moved since it was made.
  std::chrono::nanoseconds elapsed() const { return manual_.now() - start_; }

  void on_pause(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  std::vector<std::chrono::nanoseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }
  std::size_t pause_count() const {
    std::lock_guard lock(mutex_);
    return pauses_.size();
  }

 private:
  ManualClock manual_;
  Monotonic start_ = manual_.now();
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> pauses_;
  Hook hook_;
};

// Each pause is recorded and then lasts until the test calls release_one(); the clock moves by
// the pause's length when it ends. Never released, the pausing task stays parked in its first
// wait (such a clock must outlive the parked thread).
class GatedClock final : public Clock {
 public:
  Monotonic now() const override { return manual_.now(); }
  Wall wall_now() const override { return manual_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    std::unique_lock lock(mutex_);
    pauses_.push_back(d);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > 0; });
    --released_;
    manual_.advance(d);
  }
  // Waits until `n` pauses have begun.
  bool wait_pauses(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return pauses_.size() >= n; });
  }
  // Waits until a pause of length `d` has begun.
  bool wait_for_pause(std::chrono::nanoseconds d) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience,
                             [&] { return std::find(pauses_.begin(), pauses_.end(), d) != pauses_.end(); });
  }
  void release_one() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  std::vector<std::chrono::nanoseconds> pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  static constexpr std::chrono::seconds kPatience{30};
  ManualClock manual_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::nanoseconds> pauses_;
  int released_ = 0;
};

// Real time, with every wait shortened `factor` times; the waits asked for are recorded.
class QuickClock final : public Clock {
 public:
  explicit QuickClock(int factor = 50) : factor_(factor) {}
  Monotonic now() const override { return std::chrono::steady_clock::now(); }
  Wall wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(d);
    }
    std::this_thread::sleep_for(d / factor_);
  }
  // Whether a wait of length `d` was asked for.
  bool waited(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    return std::find(waits_.begin(), waits_.end(), d) != waits_.end();
  }

 private:
  int factor_;
  std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> waits_;
};

}  // namespace tarvelin::test
