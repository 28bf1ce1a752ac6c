#include "core/log_queue.hpp"

namespace tarvelin::log {

LineQueue::LineQueue(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), slots_(new Slot[capacity_]) {
  for (std::size_t i = 0; i < capacity_; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

bool LineQueue::try_push(std::string& line) noexcept {
  std::uint64_t position = head_.load(std::memory_order_relaxed);
  Slot* slot = nullptr;
  for (;;) {
    slot = &slots_[position % capacity_];
    std::uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
    auto lag = static_cast<std::int64_t>(sequence - position);
    if (lag == 0) {
      if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (lag < 0) {
      return false;  // the slot still holds a line from one lap ago: full
    } else {
      position = head_.load(std::memory_order_relaxed);
    }
  }
  slot->line.swap(line);
  slot->sequence.store(position + 1, std::memory_order_release);
  return true;
}

bool LineQueue::try_pop(std::string& out) noexcept {
  std::uint64_t position = tail_.load(std::memory_order_relaxed);
  Slot& slot = slots_[position % capacity_];
  if (slot.sequence.load(std::memory_order_acquire) != position + 1) return false;
  out.swap(slot.line);
  slot.line.clear();
  slot.sequence.store(position + capacity_, std::memory_order_release);
  tail_.store(position + 1, std::memory_order_release);
  return true;
}

}  // namespace tarvelin::log
