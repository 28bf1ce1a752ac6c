#pragma once
// The device fingerprint `hwid`: the maker's services key bans and news-editor rights on it,
// so one computer and user account must give the same text on every run and in every
// launcher version. The inputs, their order and the output form never change:
//
//   SHA-256( "Windows" ‖ OS version text ‖ "x86_64" ‖ user text ‖ processor brand ‖
//            total memory in bytes as 8 little-endian bytes )
//
// rendered as the first 24 hex digits in upper case, in three groups of eight joined by "-"
// ("B6E399C9-D8E4A1B9-63A5B7DB"). Nothing is cached; it never fails. Any thread.
//
// Linux has no build number or memory status of the Windows kind: the OS version text comes
// from os-release ("12 (debian 12)") and the memory from the kernel's list of memory blocks
// (platform/system_info.hpp), so neither a kernel nor a package update moves the fingerprint.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_info.hpp"

namespace tarvelin::utils {

struct HwidInputs {
  std::string os_version;   // "10 (19045)"
  std::string user;         // may be empty
  std::string cpu_brand;    // untrimmed; may be empty
  std::uint64_t total_memory = 0;
};

// "<major> (<build>)": the major version is 11 when the build number is a decimal number of at
// least 22000 (such builds report 10 as their major version), else the reported one, else 0.
std::string os_version_text(std::string_view build, std::optional<std::uint32_t> reported_major);

// The fingerprint of given inputs.
std::string hwid_of(const HwidInputs& inputs);

// The inputs of this computer and user, read now; the system's files are read below `root`
// (platform::system_root but in tests).
HwidInputs current_hwid_inputs(const std::filesystem::path& root = platform::system_root());

// The fingerprint of this computer and user.
std::string compute_hwid();

}  // namespace tarvelin::utils
