#pragma once
// A bounded many-producer, one-consumer queue of log lines whose slots are all allocated up
// front. Producers never wait: a full queue refuses the line. Lines move by swapping buffers,
// so the producer's buffer comes back holding an emptied buffer the consumer has released and
// steady logging does not allocate.
//
// Each slot carries a sequence number (the bounded queue of D. Vyukov): a producer claims a
// position with one compare-and-swap and publishes the slot with a release store; the single
// consumer reads slots strictly in order.
//
// The slots are allocated zeroed and a slot's string is made the first time the queue reaches
// it, so the storage is reserved at construction but its pages are only touched as lines
// arrive: a queue of 128,000 lines that carries a few hundred costs a few pages, not megabytes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvelin::log {

class LineQueue {
 public:
  explicit LineQueue(std::size_t capacity);
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Any thread. On success `line` is swapped into the queue and `line` holds a reused (empty)
  // buffer; when full, answers false and leaves `line` as it was.
  bool try_push(std::string& line) noexcept;

  // The consumer thread only. Moves the oldest line into `out` (which should be empty).
  bool try_pop(std::string& out) noexcept;

  std::size_t capacity() const noexcept { return capacity_; }
  // Positions handed out to producers and taken by the consumer so far.
  std::uint64_t pushed() const noexcept { return head_.load(std::memory_order_acquire); }
  std::uint64_t popped() const noexcept { return tail_.load(std::memory_order_acquire); }

 private:
  // All zero bytes is a valid, untouched slot: `sequence` holds the sequence number less the
  // slot's index (so zero means "free for the first lap"); `made` says whether `storage`
  // holds a string yet. `sequence` is only reached through std::atomic_ref.
  struct Slot {
    std::uint64_t sequence;
    bool made;
    alignas(std::string) unsigned char storage[sizeof(std::string)];
  };
  std::uint64_t sequence_of(std::size_t index, std::memory_order order) noexcept;
  void set_sequence(std::size_t index, std::uint64_t sequence) noexcept;
  // The slot's string, made on first use; only its current owner (the producer that claimed
  // it or the consumer) calls this.
  std::string& line_of(Slot& slot) noexcept;

  std::size_t capacity_;
  Slot* slots_;
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

}  // namespace tarvelin::log
