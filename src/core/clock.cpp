#include "core/clock.hpp"

#include <atomic>
#include <mutex>
#include <vector>
#include <thread>

namespace tarvelin {
namespace {

class RealClock final : public Clock {
 public:
  Monotonic now() const override { return std::chrono::steady_clock::now(); }
  Wall wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

// Never destroyed: a detached task may still read the clock while the process exits.
std::shared_ptr<Clock>& installed() {
  static auto* current = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *current;
}

}  // namespace

Clock& clock() { return *std::atomic_load(&installed()); }

// `clock()` hands out plain references, which a background loop may still hold after the test
// that installed its clock has ended; every installed clock therefore lives to process exit.
namespace {
void keep_alive(std::shared_ptr<Clock> c) {
  static std::mutex m;
  static auto* kept = new std::vector<std::shared_ptr<Clock>>;
  std::lock_guard guard(m);
  kept->push_back(std::move(c));
}
}  // namespace

ScopedClock::ScopedClock(std::shared_ptr<Clock> replacement)
    : previous_((keep_alive(replacement), std::atomic_exchange(&installed(), std::move(replacement)))) {}

ScopedClock::~ScopedClock() { std::atomic_store(&installed(), previous_); }

Clock::Monotonic ManualClock::now() const {
  return start_ + std::chrono::nanoseconds(offset_.load());
}
Clock::Wall ManualClock::wall_now() const {
  return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::nanoseconds(offset_.load()));
}
void ManualClock::advance(std::chrono::nanoseconds d) { offset_ += d.count(); }

}  // namespace tarvelin
