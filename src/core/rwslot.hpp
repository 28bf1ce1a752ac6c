#pragma once
// A process-wide read-write slot over an optional value.
//
// A writer that fails (throws) while it holds the lock leaves the slot poisoned, and a poisoned
// slot reads as empty for ever after: readers then fall back to their built-in defaults and
// writers are skipped. The lock is held only for the copy or the swap.
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace tarvelin {

template <class T>
class RwSlot {
 public:
  RwSlot() = default;
  RwSlot(const RwSlot&) = delete;
  RwSlot& operator=(const RwSlot&) = delete;

  // A copy of the value, or nothing when empty or poisoned.
  std::optional<T> read() const {
    std::shared_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return std::nullopt;
    return value_;
  }

  // Runs `look` under the read lock with the held value, or nullptr when empty or poisoned,
  // and answers what it answers. For readers that need one field rather than a copy of the
  // whole value; `look` copies what it needs and calls nothing that could take this lock.
  template <class F>
  auto visit(F&& look) const {
    std::shared_lock lock(mutex_);
    const T* held = poisoned_.load(std::memory_order_relaxed) || !value_ ? nullptr : &*value_;
    return std::forward<F>(look)(held);
  }

  // Replaces the value; answers false (and keeps the slot as it was) when the slot is poisoned.
  bool store(std::optional<T> value) {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return false;
    value_ = std::move(value);
    return true;
  }

  // Runs `change` on the held value under the write lock. A throw from `change` poisons the
  // slot and is passed on. Answers false without running it when already poisoned.
  template <class F>
  bool update(F&& change) {
    std::unique_lock lock(mutex_);
    if (poisoned_.load(std::memory_order_relaxed)) return false;
    try {
      std::forward<F>(change)(value_);
    } catch (...) {
      poisoned_.store(true, std::memory_order_relaxed);
      throw;
    }
    return true;
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

  // Tests only: mark the slot as a failed writer would leave it.
  void poison_for_test() { poisoned_.store(true, std::memory_order_relaxed); }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<T> value_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace tarvelin
