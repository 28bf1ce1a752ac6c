#pragma once
// Version numbers: release tags and the launcher's own version compared as three numbers.
// Nothing is an error here: every text yields three numbers.
#include <compare>
#include <cstdint>
#include <string_view>

#include "core/build_version.hpp"

namespace tarvelin {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Trims Unicode white space, drops every leading "v"/"V", and reads the first three
// "."-separated pieces; missing pieces count 0, further pieces are ignored.
Version parse_version(std::string_view text);

// The piece's leading ASCII digits as a number; no digit, or a value above 4294967295, gives 0.
std::uint32_t parse_version_part(std::string_view piece);

// Whether `candidate` is strictly newer than `current`.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace tarvelin
