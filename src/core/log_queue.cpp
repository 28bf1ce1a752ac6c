/*
 * Passes lines through a ring where a slot's sequence number tells whose turn it is. It equals the
 * position when free for that push, position + 1 once filled, and position + capacity after the
 * pop. Each side touches the string first and stores the sequence last, which hands the slot over.
 */
#include "core/log_queue.hpp"

#include <cstdlib>
#include <new>

namespace tarvelin::log {

LineQueue::LineQueue(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), slots_(static_cast<Slot*>(std::calloc(capacity_, sizeof(Slot)))) {
  if (!slots_) throw std::bad_alloc();
}

LineQueue::~LineQueue() {
  for (std::size_t i = 0; i < capacity_; ++i) {
    // Slots never reached hold no string to destroy.
    if (slots_[i].made) std::launder(reinterpret_cast<std::string*>(slots_[i].storage))->~basic_string();
  }
  std::free(slots_);
}

std::uint64_t LineQueue::sequence_of(std::size_t index, std::memory_order order) noexcept {
  return std::atomic_ref<std::uint64_t>(slots_[index].sequence).load(order) + index;
}

void LineQueue::set_sequence(std::size_t index, std::uint64_t sequence) noexcept {
  std::atomic_ref<std::uint64_t>(slots_[index].sequence).store(sequence - index, std::memory_order_release);
}

std::string& LineQueue::line_of(Slot& slot) noexcept {
  if (!slot.made) {
    ::new (static_cast<void*>(slot.storage)) std::string();
    slot.made = true;
  }
  return *std::launder(reinterpret_cast<std::string*>(slot.storage));
}

bool LineQueue::try_push(std::string& line) noexcept {
  std::uint64_t position = head_.load(std::memory_order_relaxed);
  std::size_t index = 0;
  for (;;) {
    index = position % capacity_;
    std::uint64_t sequence = sequence_of(index, std::memory_order_acquire);
    // With capacity 4, position 4 returns to slot 0: an unread line there has sequence 1, so lag
    // is -3; once popped it is 4, lag 0. A positive lag means another producer took the position.
    auto lag = static_cast<std::int64_t>(sequence - position);
    if (lag == 0) {
      // A failed exchange reloads position with the current head, so the loop retries from there.
      if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (lag < 0) {
      return false;  // the slot still holds a line from one lap ago: full
    } else {
      position = head_.load(std::memory_order_relaxed);
    }
  }
  line_of(slots_[index]).swap(line);
  set_sequence(index, position + 1);
  return true;
}

bool LineQueue::try_pop(std::string& out) noexcept {
  std::uint64_t position = tail_.load(std::memory_order_relaxed);
  const std::size_t index = position % capacity_;
  // Also false while a producer has claimed this slot but not yet published it, even if later
  // slots are filled.
  if (sequence_of(index, std::memory_order_acquire) != position + 1) return false;
  std::string& held = line_of(slots_[index]);
  out.swap(held);
  held.clear();
  set_sequence(index, position + capacity_);
  tail_.store(position + 1, std::memory_order_release);
  return true;
}

}  // namespace tarvelin::log
