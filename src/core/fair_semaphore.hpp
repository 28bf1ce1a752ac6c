#pragma once
// A counting semaphore that grants permits in request order: a waiter is never overtaken by
// a later one. Blocking; for work running on the pool for blocking work. Thread-safe.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarvelin {

class FairSemaphore {
 public:
  explicit FairSemaphore(std::size_t permits) : permits_(permits) {}
  FairSemaphore(const FairSemaphore&) = delete;
  FairSemaphore& operator=(const FairSemaphore&) = delete;

  // Waits for a permit; false when the semaphore was closed first.
  bool acquire() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    changed_.wait(lock, [&] { return closed_ || (ticket == serving_ && permits_ > 0); });
    if (closed_) return false;
    --permits_;
    ++serving_;
    changed_.notify_all();
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++permits_;
    }
    changed_.notify_all();
  }
  // Wakes every waiter with a refusal; later acquires are refused at once.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  std::size_t available() const {
    std::lock_guard lock(mutex_);
    return permits_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t permits_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool closed_ = false;
};

// Holds one permit for its lifetime.
class SemaphorePermit {
 public:
  explicit SemaphorePermit(FairSemaphore& s) : s_(s), held_(s.acquire()) {}
  ~SemaphorePermit() {
    if (held_) s_.release();
  }
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;
  bool held() const { return held_; }

 private:
  FairSemaphore& s_;
  bool held_;
};

}  // namespace tarvelin
