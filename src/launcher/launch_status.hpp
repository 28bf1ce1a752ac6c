#pragma once
// The "launch-status" event: progress of a launch, a file sync, a verification or a
// self-update, as the page's progress bar shows it.
//
// Payloads are written through the record description below, members in their declared
// order; floats in their shortest form with a fraction (3.0), a non-finite float as null.
// Delivery goes through the event sink and is best effort.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin {

inline constexpr std::string_view kLaunchStatusEvent = "launch-status";

// `status` is the text shown to the player (already looked up). Absent optional members are
// left out entirely.
struct LaunchStatus {
  std::string status{};
  std::uint8_t progress = 0;
  std::optional<double> speed_mb_s{};
  std::optional<std::uint64_t> eta_seconds{};
  std::optional<double> downloaded_mb{};
  std::optional<double> total_mb{};
  std::optional<std::string> current_file{};
};

std::string to_json_text(const LaunchStatus& status);

namespace json {
template <>
struct Record<LaunchStatus> {
  static constexpr std::string_view name = "LaunchStatus";
  static constexpr auto fields = std::tuple{
      json::field("status", &LaunchStatus::status),
      json::field("progress", &LaunchStatus::progress),
      json::field("speed_mb_s", &LaunchStatus::speed_mb_s).omit_when_empty(),
      json::field("eta_seconds", &LaunchStatus::eta_seconds).omit_when_empty(),
      json::field("downloaded_mb", &LaunchStatus::downloaded_mb).omit_when_empty(),
      json::field("total_mb", &LaunchStatus::total_mb).omit_when_empty(),
      json::field("current_file", &LaunchStatus::current_file).omit_when_empty()};
};
}  // namespace json

void emit_launch_status(LaunchStatus status);
// A status with only its text and progress.
void emit_launch_progress(std::string status, std::uint8_t progress);

}  // namespace tarvelin
