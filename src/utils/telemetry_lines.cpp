/*
 * Turns identity and machine data into separator-joined text. Each line builder converts its
 * numbers with the small formatters, then passes a code and an ordered field list to one joiner.
 * Position alone tells the fields apart, so moving or adding one changes the format for whoever
 * reads the lines.
 */
#include "utils/telemetry_lines.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "core/text.hpp"
#include "utils/telemetry.hpp"

namespace tarvelin::utils {
namespace {

// An empty field still gets its separator, so later fields keep their place: "e2" with "a", "" and
// "b" gives "e2|a||b". The views may point at temporaries made in the call itself, because their
// text is copied before that expression ends.
std::string line_of(std::string_view code, std::initializer_list<std::string_view> fields) {
  std::string out(code);
  for (std::string_view f : fields) {
    out += '|';
    out += f;
  }
  return out;
}

std::string two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

std::string telemetry_player_name(std::string_view name) {
  // Trimming serves only the test below; a name such as " Bob " is returned with its blanks.
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty() || trimmed == "Игрок") return "Player";
  return std::string(name);
}

std::string exit_code_text(std::optional<std::int32_t> code) { return std::to_string(code.value_or(0)); }

std::string gib_text(std::uint64_t bytes) {
  return two_decimals(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
}

std::string used_percent_text(std::uint64_t used, std::uint64_t total) {
  if (total == 0) return "0.00";
  // Dividing as doubles keeps the fraction: 3 of 8 gives 37.50.
  return two_decimals(std::min(static_cast<double>(used) / static_cast<double>(total) * 100.0, 100.0));
}

std::string system_report_line(const LineIdentity& id, const SystemSummary& sys, std::uint32_t memory_mb) {
  const std::string os = std::string(text::trim("Windows (" + sys.os_version + ")"));
  const std::string cpu = sys.cpu_brand ? std::string(text::trim(*sys.cpu_brand)) : "Unknown CPU";
  // Without a core count, half the logical processors stand in, so 12 threads report 6.
  const std::string cores = std::to_string(sys.cores.value_or(sys.threads / 2));
  // Capping available at total keeps the unsigned subtraction from wrapping: 16 total with 20
  // available gives 0 used.
  const std::uint64_t used = sys.total_memory - std::min(sys.available_memory, sys.total_memory);
  return line_of("e1", {id.user, id.hwid, id.ip, os, cpu, cores, std::to_string(sys.threads), gib_text(used),
                        gib_text(sys.total_memory), used_percent_text(used, sys.total_memory),
                        std::to_string(memory_mb), kTelemetryVersion, id.msk, id.local});
}

std::string game_start_line(const LineIdentity& id) {
  return line_of("e2", {id.user, id.hwid, id.ip, kTelemetryVersion, id.msk, id.local});
}

std::string game_exit_line(const LineIdentity& id, std::optional<std::int32_t> exit_code) {
  return line_of("e3", {id.user, id.hwid, id.ip, exit_code_text(exit_code), kTelemetryVersion, id.msk, id.local});
}

std::string launcher_close_line(const LineIdentity& id) {
  return line_of("e4", {id.user, id.hwid, id.ip, kTelemetryVersion, id.msk, id.local});
}

std::string anticheat_line(const LineIdentity& id, std::string_view file, std::string_view reason) {
  return line_of("e5", {id.user, id.hwid, id.ip, file, reason, kTelemetryVersion, id.msk, id.local});
}

std::string crash_caption(const LineIdentity& id, std::string_view filename, std::optional<std::int32_t> exit_code) {
  return line_of("e6", {id.user, id.hwid, id.ip, filename, exit_code_text(exit_code), kTelemetryVersion, id.msk,
                        id.local});
}

}  // namespace tarvelin::utils
