/*
 * Keeps one process-wide reader function behind a mutex and calls it anew for each request, so no
 * bounds are cached here.
 */
#include "launcher/memory_limits.hpp"

#include <mutex>
#include <utility>

namespace tarvelin {
namespace {

std::mutex& reader_mutex() {
  static std::mutex m;
  return m;
}

MemoryLimitsReader& reader_slot() {
  static MemoryLimitsReader reader;
  return reader;
}

// Returns the former reader, so it is destroyed or kept by the caller after the lock is released.
MemoryLimitsReader swap_reader(MemoryLimitsReader next) {
  std::lock_guard guard(reader_mutex());
  std::swap(reader_slot(), next);
  return next;
}

}  // namespace

MemoryLimits current_memory_limits() {
  MemoryLimitsReader reader;
  {
    std::lock_guard guard(reader_mutex());
    reader = reader_slot();
  }
  // Called outside our lock: the reader takes the live store's own lock.
  if (!reader) return MemoryLimits{};
  return reader().value_or(MemoryLimits{});
}

void set_memory_limits_reader(MemoryLimitsReader reader) { swap_reader(std::move(reader)); }

ScopedMemoryLimits::ScopedMemoryLimits(std::optional<MemoryLimits> limits)
    : previous_(swap_reader([limits] { return limits; })) {}

// Nested scopes must end in reverse order, or an outdated reader is put back.
ScopedMemoryLimits::~ScopedMemoryLimits() { swap_reader(std::move(previous_)); }

}  // namespace tarvelin
