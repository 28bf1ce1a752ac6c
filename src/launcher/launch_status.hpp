#pragma once
// The "launch-status" event: progress of a launch, a file sync, a verification or a
// self-update, as the page's progress bar shows it.
//
// Payloads are written member by member in their declared order; floats in their shortest
// form with a fraction (3.0), a non-finite float as null. Delivery goes through the event
// sink and is best effort.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvelin {

inline constexpr std::string_view kLaunchStatusEvent = "launch-status";

// `status` is the text shown to the player (already looked up). Absent optional members are
// left out entirely.
struct LaunchStatus {
  std::string status;
  std::uint8_t progress = 0;
  std::optional<double> speed_mb_s;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<double> downloaded_mb;
  std::optional<double> total_mb;
  std::optional<std::string> current_file;
};

std::string to_json_text(const LaunchStatus& status);

// Writes the member "progress" into the object under construction (a comma first unless it
// is the object's first member).
Status write_progress_field(json::Writer& writer, std::uint8_t progress);

void emit_launch_status(LaunchStatus status);
// A status with only its text and progress.
void emit_launch_progress(std::string status, std::uint8_t progress);

}  // namespace tarvelin
