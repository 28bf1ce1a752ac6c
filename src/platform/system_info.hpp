#pragma once
// What the system tells about the machine: the operating system's version, the processor's
// brand and counts, the memory and the user's name as the device fingerprint and the
// system report read them.
//
// Every call reads afresh (nothing is cached), so a caller that wants a current figure simply
// calls again. Apart from the memory total, a value that cannot be read answers its fallback
// (empty text, none). Any thread may call these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::platform {

// The version inputs in the form the fingerprint expects. On Windows `build` is the build
// number ("19045") and `major` the major version, both from the registry; on Linux `build`
// is the kernel release (uname, "6.1.0-26-amd64") and `major` the leading number of the
// distribution's VERSION_ID in os-release ("12"). Either may be missing.
struct OsVersion {
  std::string build;
  std::optional<std::uint32_t> major;
};
OsVersion os_version();

// The processor's own brand string (CPUID leaves 0x80000002..4, 48 bytes cut at the first NUL,
// blanks kept); none when the processor does not offer it or it is not valid UTF-8.
std::optional<std::string> cpu_brand();

// Total physical memory in bytes.
Result<std::uint64_t> total_memory_bytes();

// Physical memory available to programs now, in bytes (what the OS's memory status reports as
// available: on Linux "MemAvailable").
Result<std::uint64_t> available_memory_bytes();

// The "MemTotal:" figure of a /proc/meminfo text, in bytes, and any other figure by its name
// ("MemAvailable"). Exposed for tests.
Result<std::uint64_t> parse_meminfo_total(std::string_view meminfo);
Result<std::uint64_t> parse_meminfo_figure(std::string_view meminfo, std::string_view name);

// Logical processors online, and physical cores (the logical count when the system does not
// tell them apart); at least 1.
std::uint32_t logical_cpu_count();
std::uint32_t physical_core_count();

// The user text of the fingerprint: USERNAME, else USERPROFILE, each only when valid UTF-8.
// Linux has neither as a rule, so there USER follows them. Empty when none applies.
std::string device_user_text();

// A short description of the operating system for support texts, such as
// "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64 x86_64". Never fails: parts that
// cannot be read are left out, and "linux" stands when nothing could be read.
std::string os_description();

}  // namespace tarvelin::platform
