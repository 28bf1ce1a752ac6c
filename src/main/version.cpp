/*
 * Reads a version text as three 32-bit numbers, by trimming it, dropping leading v letters and
 * parsing the pieces between dots one by one, then compares the numbers in order, so 1.10.0 is
 * newer than 1.9.9.
 */
#include "main/version.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarvelin {
namespace {

// Unicode White_Space at both ends; invalid UTF-8 is not white space and stops the trim.
std::string_view trim_unicode_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::uint32_t parse_version_part(std::string_view piece) {
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit value cannot wrap: 4294967296 gives 0 instead of a
    // truncated number.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

Version parse_version(std::string_view text) {
  std::string_view rest = trim_unicode_space(text);
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  std::uint32_t numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    numbers[i] = parse_version_part(rest.substr(0, dot));
    // With no dot left the other numbers stay 0: v1.2 gives 1, 2, 0.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return {numbers[0], numbers[1], numbers[2]};
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  // 1.2.3-beta and 1.2.3 both read as 1, 2, 3, so neither is newer than the other.
  return parse_version(candidate) > parse_version(current);
}

}  // namespace tarvelin
