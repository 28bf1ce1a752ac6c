#pragma once
// What the system tells about the machine: the operating system's version, the processor's
// brand and counts, the memory and the user's name as the device fingerprint and the
// system report read them.
//
// Every call reads afresh (nothing is cached), so a caller that wants a current figure simply
// calls again. Apart from the memory total, a value that cannot be read answers its fallback
// (empty text, none). Any thread may call these.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::platform {

// Calls that read the system's own files take the folder those stand below: the root of the
// file system, or a folder a test fills in its place. Windows reads the registry and the
// memory status instead and passes over it.
inline const std::filesystem::path& system_root() {
  static const std::filesystem::path root("/");
  return root;
}

// The version inputs in the form the fingerprint expects; they name the installed system and
// stay as they are across its updates but an upgrade to a new release. On Windows `build` is
// the build number ("19045") and `major` the major version, both from the registry. On Linux
// both come from os-release (/etc/os-release, else /usr/lib/os-release): `build` is its ID
// and VERSION_ID joined by a blank ("debian 12", "ubuntu 22.04"; "arch" for a release without
// a version; ID is "linux" where the file leaves it out) and `major` the leading number of
// VERSION_ID (12). The kernel release is no input: it changes with every kernel update. Both
// are missing when no os-release file can be read.
struct OsVersion {
  std::string build;
  std::optional<std::uint32_t> major;
};
OsVersion os_version(const std::filesystem::path& root = system_root());

// The processor's own brand string (CPUID leaves 0x80000002..4, 48 bytes cut at the first NUL,
// blanks kept); none when the processor does not offer it or it is not valid UTF-8.
std::optional<std::string> cpu_brand();

// Total physical memory in bytes, as the OS's memory status reports it (on Linux "MemTotal":
// what the running kernel leaves to programs, so it moves a little with every kernel build).
Result<std::uint64_t> total_memory_bytes();

// The memory input of the device fingerprint, a figure the system's updates leave as it is.
// Windows: the memory status's total. Linux: the memory blocks the kernel lists below
// sys/devices/system/memory ("memory<N>") times their size ("block_size_bytes", hexadecimal),
// which is the installed memory in whole blocks; "MemTotal" of proc/meminfo only where no
// block is listed.
Result<std::uint64_t> installed_memory_bytes(const std::filesystem::path& root = system_root());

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
