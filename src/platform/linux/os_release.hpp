#pragma once
// Reading the distribution's os-release file (freedesktop.org format: KEY=value lines, values
// optionally quoted). Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform::linux_detail {

// The value of `key` with its quotes taken off: "…" with the shell's backslash escapes
// (\" \\ \$ \` stand for the character), '…' as written, or a bare word. None when the key
// is missing; a repeated key: the last one counts, as in a shell that sources the file.
std::optional<std::string> os_release_value(std::string_view content, std::string_view key);

// The leading decimal number of VERSION_ID ("12" → 12, "22.04" → 22), none when the key is
// missing or does not begin with a digit, or the number does not fit 32 bits.
std::optional<std::uint32_t> os_release_major(std::string_view content);

// The build text of the OS version: ID and VERSION_ID joined by a blank ("debian 12"), ID
// alone when there is no VERSION_ID, and "linux" for a missing ID (the format's default).
std::string os_release_build(std::string_view content);

}  // namespace tarvelin::platform::linux_detail
