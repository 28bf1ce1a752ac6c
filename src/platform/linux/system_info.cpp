/*
 * Describes the machine: OS version, processor name and core counts, memory sizes, and a text for
 * the device's user. The figures come from os-release, /proc, /sys, the cpuid instruction and the
 * environment. The parsers take text already read, while thin readers fetch the files, some below
 * a root folder given by the caller. Where a source is missing, a function falls back to a second
 * one, returns none or fails with a message, depending on its result type. Nothing is cached, so
 * each call reads its source again.
 */
#include "platform/system_info.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/strings.hpp"
#include "core/text.hpp"
#include "platform/linux/os_release.hpp"

namespace tarvelin::platform {
namespace linux_detail {

std::optional<std::string> os_release_value(std::string_view content, std::string_view key) {
  std::optional<std::string> found;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // With no newline left this is the last line, and the empty rest ends the loop.
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    // The size test comes first because it makes line[key.size()] a valid index. The "=" right
    // after the key keeps "VERSION" from matching a "VERSION_ID=" line.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != '=') continue;
    std::string_view raw = line.substr(key.size() + 1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) raw.remove_suffix(1);
    std::string value;
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
      value = raw.substr(1, raw.size() - 2);
    } else if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      raw = raw.substr(1, raw.size() - 2);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // Inside double quotes a\"b becomes a"b, while \n keeps both characters because n is not
        // in the set. A backslash at the very end is kept as well.
        const bool escape = raw[i] == '\\' && i + 1 < raw.size() &&
                            std::string_view("\"\\$`").find(raw[i + 1]) != std::string_view::npos;
        if (escape) ++i;
        value += raw[i];
      }
    } else {
      value = raw;
    }
    // The search goes on to the end, so a later line with the same key replaces this value.
    found = std::move(value);
  }
  return found;
}

std::optional<std::uint32_t> os_release_major(std::string_view content) {
  const auto value = os_release_value(content, "VERSION_ID");
  if (!value) return std::nullopt;
  std::uint64_t number = 0;
  std::size_t digits = 0;
  while (digits < value->size() && (*value)[digits] >= '0' && (*value)[digits] <= '9') {
    number = number * 10 + static_cast<std::uint64_t>((*value)[digits] - '0');
    // Checked after each digit, so number is at most 32 bits wide before the next multiplication
    // and the 64-bit sum cannot overflow.
    if (number > 0xFFFFFFFFull) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::string os_release_build(std::string_view content) {
  auto id = os_release_value(content, "ID");
  std::string out = id && !id->empty() ? *id : std::string("linux");
  if (auto version = os_release_value(content, "VERSION_ID"); version && !version->empty()) {
    out += ' ';
    out += *version;
  }
  return out;
}

}  // namespace linux_detail

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A value that is not valid UTF-8 is treated as if the variable were not set.
std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

namespace {

// The distribution's os-release text: /etc/os-release, else the one under /usr/lib (the
// format's own order).
std::optional<std::string> read_os_release(const std::filesystem::path& root) {
  // The path has no leading slash on purpose: joining an absolute path would discard root.
  auto content = read_small_file(root / "etc/os-release");
  if (!content) content = read_small_file(root / "usr/lib/os-release");
  return content;
}

}  // namespace

OsVersion os_version(const std::filesystem::path& root) {
  OsVersion out;
  if (auto content = read_os_release(root)) {
    out.build = linux_detail::os_release_build(*content);
    out.major = linux_detail::os_release_major(*content);
  }
  return out;
}

std::optional<std::string> cpu_brand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0x80000000 reports the highest extended leaf in eax. The name needs leaves 0x80000002 to
  // 0x80000004, so a processor that stops below the last one has none to give.
  if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000004u) return std::nullopt;
  char brand[48];
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    unsigned int regs[4] = {};
    // Each leaf holds 16 characters in the order eax, ebx, ecx, edx; three leaves fill the 48
    // bytes.
    __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
    std::memcpy(brand + leaf * 16, regs, 16);
  }
  // strnlen stops at 48 even when no zero byte ends the text. Blanks that pad the name are kept.
  std::string text(brand, strnlen(brand, sizeof brand));
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
#else
  return std::nullopt;
#endif
}

// Finds the line "name:" and returns its figure in bytes: "MemTotal:  2048 kB" gives 2048 * 1024 =
// 2097152. The first matching line decides, whether it parses or fails.
Result<std::uint64_t> parse_meminfo_figure(std::string_view meminfo, std::string_view name) {
  // The colon is part of the key, so "Swap" would not match "SwapTotal:".
  const std::string key = cat(name, ":");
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
    if (ec != std::errc{} || rest == line.data()) return fail(cat(name, " in /proc/meminfo is not a number"));
    std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
    // The kernel always reports kibibytes; a bare number would be bytes.
    if (unit.empty()) return kib;
    if (unit != "kB") return fail(cat(name, " in /proc/meminfo has an unknown unit"));
    // Tested before multiplying, since an unsigned product would wrap round to a small figure
    // without notice.
    if (kib > std::numeric_limits<std::uint64_t>::max() / 1024) return fail(cat(name, " in /proc/meminfo is too large"));
    return kib * 1024;
  }
  return fail(cat("/proc/meminfo has no ", name, " line"));
}

Result<std::uint64_t> parse_meminfo_total(std::string_view meminfo) { return parse_meminfo_figure(meminfo, "MemTotal"); }

namespace {

Result<std::string> read_meminfo(const std::filesystem::path& root = system_root()) {
  std::ifstream in(root / "proc/meminfo");
  if (!in) return fail("/proc/meminfo cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Installed memory in whole blocks: the kernel lists a "memory<N>" folder for every block of
// physical memory present, whichever kernel build runs.
std::optional<std::uint64_t> memory_in_blocks(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "sys/devices/system/memory";
  const auto size_text = read_small_file(folder / "block_size_bytes");
  if (!size_text) return std::nullopt;
  // The file ends in a newline, which would fail the check below that the whole text was parsed.
  const std::string_view hex = text::trim(*size_text);
  std::uint64_t block = 0;
  // The size is written in hexadecimal without a prefix: "8000000" is 134217728 bytes, so 64 such
  // blocks make 8 GiB.
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), block, 16);
  if (ec != std::errc{} || end != hex.data() + hex.size() || block == 0) return std::nullopt;
  std::error_code error;
  std::uint64_t blocks = 0;
  for (std::filesystem::directory_iterator it(folder, error), last; !error && it != last; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // "memory" must be followed by digits alone: "memory12" counts, while "memory" itself and
    // other files in the folder do not.
    if (name.size() <= 6 || !name.starts_with("memory")) continue;
    if (name.find_first_not_of("0123456789", 6) != std::string::npos) continue;
    ++blocks;
  }
  // A listing that broke off would give too small a sum, so it yields none. The division rules out
  // overflow in the product.
  if (error || blocks == 0 || blocks > std::numeric_limits<std::uint64_t>::max() / block) return std::nullopt;
  return blocks * block;
}

}  // namespace

Result<std::uint64_t> total_memory_bytes() {
  auto text = read_meminfo();
  if (!text) return fail(text.error());
  return parse_meminfo_total(*text);
}

Result<std::uint64_t> installed_memory_bytes(const std::filesystem::path& root) {
  // Blocks come first because MemTotal leaves out memory the kernel has reserved for itself and is
  // therefore lower than what is installed.
  if (auto blocks = memory_in_blocks(root)) return *blocks;
  auto text = read_meminfo(root);
  if (!text) return fail(text.error());
  return parse_meminfo_total(*text);
}

Result<std::uint64_t> available_memory_bytes() {
  auto text = read_meminfo();
  if (!text) return fail(text.error());
  return parse_meminfo_figure(*text, "MemAvailable");
}

std::uint32_t logical_cpu_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; one is the least this function reports.
  return n > 0 ? static_cast<std::uint32_t>(n) : 1;
}

std::uint32_t physical_core_count() {
  // Each distinct (physical id, core id) pair of /proc/cpuinfo is one core.
  std::set<std::pair<std::string, std::string>> cores;
  if (auto content = read_small_file("/proc/cpuinfo")) {
    std::istringstream lines(*content);
    std::string line, physical, core;
    auto value_of = [](const std::string& l) {
      const auto colon = l.find(':');
      return colon == std::string::npos ? std::string() : std::string(text::trim(std::string_view(l).substr(colon + 1)));
    };
    while (std::getline(lines, line)) {
      if (line.starts_with("physical id")) physical = value_of(line);
      else if (line.starts_with("core id")) core = value_of(line);
      else if (text::is_blank(line)) {
        // A blank line ends one logical CPU's entry. Two hardware threads of a core both give,
        // say, ("0", "3"), and the set keeps that pair once.
        if (!core.empty()) cores.emplace(physical, core);
        // Cleared so that an entry without these lines does not inherit the ids of the one before.
        physical.clear();
        core.clear();
      }
    }
    // The last entry counts even if no blank line follows it.
    if (!core.empty()) cores.emplace(physical, core);
  }
  // Some architectures list no "core id" at all; the logical count then stands in.
  return cores.empty() ? logical_cpu_count() : static_cast<std::uint32_t>(cores.size());
}

// Returns the first of these variables that is set and valid UTF-8; one set to an empty text also
// ends the search.
std::string device_user_text() {
  for (const char* name : {"USERNAME", "USERPROFILE", "USER"}) {
    if (auto value = utf8_env(name)) return *value;
  }
  return {};
}

namespace {

// PRETTY_NAME of os-release, its quotes removed.
std::string distribution_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      constexpr std::string_view key = "PRETTY_NAME=";
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      // The opening and closing quote must be the same character; an unmatched one stays in the
      // name.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

}  // namespace

// Joins the distribution's name and the kernel's name, release and machine type. The "; " appears
// only when there is a distribution name to separate.
std::string os_description() {
  std::string out = distribution_name();
  struct utsname names {};
  if (::uname(&names) == 0) {
    if (!out.empty()) out += "; ";
    out += names.sysname;
    out += ' ';
    out += names.release;
    out += ' ';
    out += names.machine;
  }
  return out.empty() ? "linux" : out;
}

}  // namespace tarvelin::platform
