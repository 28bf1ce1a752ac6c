#pragma once
// Facts about the machine the launcher runs on.
//
// Each call asks the system afresh (nothing is cached), so a caller that wants a current
// figure simply calls again. Any thread may call these.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::platform {

// Total physical memory in bytes.
Result<std::uint64_t> total_memory_bytes();

// The "MemTotal:" figure of a /proc/meminfo text, in bytes. Exposed for tests.
Result<std::uint64_t> parse_meminfo_total(std::string_view meminfo);

}  // namespace tarvelin::platform
