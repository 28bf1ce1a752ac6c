#include "platform/system_info.hpp"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace tarvelin::platform {

Result<std::uint64_t> parse_meminfo_total(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal:";
  std::size_t line_start = 0;
  while (line_start < meminfo.size()) {
    std::size_t line_end = meminfo.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = meminfo.size();
    std::string_view line = meminfo.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (ec != std::errc{} || rest == line.data()) return fail("MemTotal in /proc/meminfo is not a number");
    std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
    // The kernel always reports kibibytes; a bare number would be bytes.
    if (unit.empty()) return kib;
    if (unit != "kB") return fail("MemTotal in /proc/meminfo has an unknown unit");
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return fail("MemTotal in /proc/meminfo is too large");
    return kib * 1024;
  }
  return fail("/proc/meminfo has no MemTotal line");
}

Result<std::uint64_t> total_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  if (!in) return fail("/proc/meminfo cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_meminfo_total(text.str());
}

}  // namespace tarvelin::platform
