#pragma once
// The opening steps of a launch: the nickname rules, the switches that steer the rest of the
// launch, the emergency warning, the administration's block window and the folder work that
// must not overlap a launch. Nothing here touches the network or the game folder; any thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "launcher/tuning_sections.hpp"

namespace tarvelin {

// Computed once per launch from the tuning in force, then only read.
struct LaunchFlags {
  bool emergency = false;
  bool update_enabled = false;
  bool gate_enabled = false;
  bool stop_on_refusal = false;
  bool heartbeat_enabled = false;
  bool startup_scan = false;
  bool periodic_rescan = false;
  bool minimize_after_start = false;
  bool show_after_exit = false;
  bool operator==(const LaunchFlags&) const = default;
};

LaunchFlags launch_flags(const Tuning& tuning);

// The nickname, trimmed: its length in code points within `nick_min`..`nick_max`
// ("nick.length"), then the whole of it matching "^[" + `nick_chars` + "]+$" as an ICU
// regular expression ("nick.chars"; a pattern that does not compile skips this test).
Status check_nickname(std::string_view nickname, const LaunchTuning& launch);

// An RFC 3339 date and time with a UTC offset ("T", "t" or a blank between them, fractional
// seconds allowed), trimmed; nothing when it cannot be read.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

// Whether `blocked` closes the launch for this (trimmed) nickname at `now`: until
// `block_until` (forever when it cannot be read), except for `allow_nicks` (ASCII case
// folded, entries as stored).
bool launch_blocked(std::string_view nickname, const LaunchTuning& launch, std::chrono::system_clock::time_point now);

// The whole opening, in order: nickname, flags, emergency WARN, block window, a move of the
// game folder ("error.relocating") and a verification or reset (kFileCheckBusyText).
Result<LaunchFlags> run_launch_prechecks(std::string_view username, const LaunchTuning& launch, const Tuning& tuning);

}  // namespace tarvelin
