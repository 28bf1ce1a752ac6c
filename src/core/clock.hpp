#pragma once
// One injectable clock and sleeper for every loop with intervals (waits, retries, heartbeats,
// watches), so tests can run them without real waiting.
#include <atomic>
#include <chrono>
#include <memory>

namespace tarvelin {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual Monotonic now() const = 0;          // monotonic reading
  virtual Wall wall_now() const = 0;          // wall-clock reading (UTC)
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The process's clock: the real one unless a test installed another.
Clock& clock();

// Tests only: installs `replacement` until the returned guard is destroyed.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

// A clock for tests: time moves only when someone sleeps or calls advance.
class ManualClock final : public Clock {
 public:
  Monotonic now() const override;
  Wall wall_now() const override;
  void sleep_for(std::chrono::nanoseconds d) override { advance(d); }
  void advance(std::chrono::nanoseconds d);

 private:
  std::atomic<std::chrono::nanoseconds::rep> offset_{0};
  Monotonic start_{std::chrono::steady_clock::now()};
  Wall wall_start_{std::chrono::system_clock::now()};
};

}  // namespace tarvelin
