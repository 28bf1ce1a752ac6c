#pragma once
// Reading the distribution's os-release file (freedesktop.org format: KEY=value lines, values
// optionally quoted). Pure; any thread.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelin::platform::linux_detail {

// The leading decimal number of VERSION_ID ("12" → 12, "22.04" → 22), none when the key is
// missing or does not begin with a digit, or the number does not fit 32 bits.
std::optional<std::uint32_t> os_release_major(std::string_view content);

}  // namespace tarvelin::platform::linux_detail
