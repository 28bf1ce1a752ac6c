#pragma once
// Events the launcher sends to the page, and their payloads.
//
// Every emitter answers success or the shell's error; producers ignore the error (a lost
// event is neither logged nor retried). Any thread may emit: the shell posts the delivery.
// Payloads are written member by member in their declared order; floats in their shortest
// form with a fraction (3.0), a non-finite float as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/json.hpp"

namespace tarvelin {

inline constexpr std::string_view kLaunchStatusEvent = "launch-status";
inline constexpr std::string_view kGameClosedEvent = "game-closed";

// Progress of a launch, a file sync, a verification or a self-update. `status` is the text
// shown to the player (already looked up). Absent optional members are left out entirely.
struct LaunchStatus {
  std::string status;
  std::uint8_t progress = 0;
  std::optional<double> speed_mb_s;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<double> downloaded_mb;
  std::optional<double> total_mb;
  std::optional<std::string> current_file;
};

// The end of the game process; `exit_code` is null when none could be read.
struct GameClosed {
  bool crashed = false;
  std::optional<std::int32_t> exit_code;
};

std::string to_json_text(const LaunchStatus& status);
std::string to_json_text(const GameClosed& closed);

// Writes the member "progress" into the object under construction (a comma first unless it
// is the object's first member).
Status write_progress_field(json::Writer& writer, std::uint8_t progress);

// The exit status as the page sees it: the 32 bits read as a signed number.
std::int32_t signed_exit_code(std::uint32_t status);

Status emit_launch_status(LaunchStatus status);
// A status with only its text and progress.
Status emit_launch_progress(std::string status, std::uint8_t progress);
Status emit_game_closed(const GameClosed& closed);
// Sends the named event with `text` as its payload, serialised as one JSON string
// ("launch-error", "update-required", "hwid-banned").
Status emit_text_event(std::string_view event, std::string_view text);
// Sends the named event with a payload already written as one JSON text.
Status emit_json_event(std::string_view event, std::string json);

// Window helpers for producers outside the shell; without a shell they do nothing.
void show_main_window();
void minimize_main_window();

}  // namespace tarvelin
