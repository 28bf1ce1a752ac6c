#pragma once
// The six telemetry lines. A line is its code followed by its fields, each preceded by "|",
// written as they are (no quoting, no escaping, no final separator):
//
//   e1 user hwid ip os cpu cores threads usedGB totalGB used% memoryMB version MSK Local
//   e2 user hwid ip version MSK Local                     (game start)
//   e3 user hwid ip exitcode version MSK Local            (game exit)
//   e4 user hwid ip version MSK Local                     (launcher close)
//   e5 user hwid ip file reason version MSK Local         (anticheat violation)
//   e6 user hwid ip filename exitcode version MSK Local   (crash report caption)
//
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::utils {

// The fields every line shares.
struct LineIdentity {
  std::string user;   // after telemetry_player_name
  std::string hwid;
  std::string ip;     // "0.0.0.0" when no address was found
  std::string msk;    // "01:30:00 MSK"
  std::string local;  // "04:30:00 Local"
};

// What the system report tells about the machine.
struct SystemSummary {
  std::string os_version;                // the fingerprint's OS version text: "10 (19045)"
  std::optional<std::string> cpu_brand;  // none when no processor is listed
  std::uint32_t threads = 0;             // logical processors
  std::optional<std::uint32_t> cores;    // none when the core query failed
  std::uint64_t total_memory = 0;        // bytes
  std::uint64_t available_memory = 0;    // bytes
};

// "Player" for a name that is empty, blank or "Игрок" once trimmed; otherwise the name as given.
std::string telemetry_player_name(std::string_view name);

// The exit code in decimal ("-1"), or "0" when there is none.
std::string exit_code_text(std::optional<std::int32_t> code);

// A byte count in GiB with two digits after the point ("12.00").
std::string gib_text(std::uint64_t bytes);
// used ÷ total × 100 with two digits after the point, at most 100.00, "0.00" for a total of 0.
std::string used_percent_text(std::uint64_t used, std::uint64_t total);

std::string system_report_line(const LineIdentity& id, const SystemSummary& sys, std::uint32_t memory_mb);
std::string game_start_line(const LineIdentity& id);
std::string game_exit_line(const LineIdentity& id, std::optional<std::int32_t> exit_code);
std::string launcher_close_line(const LineIdentity& id);
std::string anticheat_line(const LineIdentity& id, std::string_view file, std::string_view reason);
std::string crash_caption(const LineIdentity& id, std::string_view filename, std::optional<std::int32_t> exit_code);

}  // namespace tarvelin::utils
