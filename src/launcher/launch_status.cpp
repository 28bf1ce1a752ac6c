/*
 * Serialises launch statuses to JSON and passes them to the event sink under one event name.
 */
#include "launcher/launch_status.hpp"

#include "core/event_sink.hpp"
#include "core/json_record.hpp"

namespace tarvelin {

std::string to_json_text(const LaunchStatus& s) { return json::to_string(s); }

void emit_launch_status(LaunchStatus status) { emit_json_event(kLaunchStatusEvent, to_json_text(status)); }

// The optional members stay unset, so the payload holds two keys.
void emit_launch_progress(std::string status, std::uint8_t progress) {
  LaunchStatus s;
  s.status = std::move(status);
  s.progress = progress;
  emit_launch_status(std::move(s));
}

}  // namespace tarvelin
