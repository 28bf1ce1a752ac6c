#pragma once
// The memory bounds that the settings rules and the memory-information command read: the
// "memory" section of the live settings, or the built-in numbers while no live document has
// been applied.
//
// The live settings store installs its reader with `set_memory_limits_reader`; until it does
// (or when its reader answers nothing, e.g. for an empty or poisoned store) every caller gets
// the built-in `MemoryLimits`. The reader must only copy values under its own lock and
// return; it is called on any thread.
#include <cstdint>
#include <functional>
#include <optional>

namespace tarvelin {

struct MemoryLimits {
  std::uint32_t min_mb = 3584;
  std::uint32_t max_mb = 12288;
  std::uint32_t default_mb = 5120;
  std::uint32_t high_system_mb = 16384;
  std::uint32_t high_system_default_mb = 6144;
  std::uint32_t optimal_min_mb = 6144;
  std::uint32_t optimal_max_mb = 8192;
  bool operator==(const MemoryLimits&) const = default;
};

using MemoryLimitsReader = std::function<std::optional<MemoryLimits>()>;

// The current bounds: the installed reader's answer, else the built-in values.
MemoryLimits current_memory_limits();

// Installs (or, with an empty function, removes) the reader of the live memory section.
void set_memory_limits_reader(MemoryLimitsReader reader);

// Tests only: installs a reader answering `limits` (nothing: the built-in values) until
// destroyed, then puts the previous reader back.
class ScopedMemoryLimits {
 public:
  explicit ScopedMemoryLimits(std::optional<MemoryLimits> limits);
  ~ScopedMemoryLimits();
  ScopedMemoryLimits(const ScopedMemoryLimits&) = delete;
  ScopedMemoryLimits& operator=(const ScopedMemoryLimits&) = delete;

 private:
  MemoryLimitsReader previous_;
};

}  // namespace tarvelin
