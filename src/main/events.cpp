#include "main/events.hpp"

#include <bit>

#include "main/shell_port.hpp"

namespace tarvelin {

Status write_progress_field(json_text::ObjectWriter& writer, std::uint8_t progress) {
  writer.unsigned_int("progress", progress);
  return {};
}

std::string to_json_text(const LaunchStatus& s) {
  json_text::ObjectWriter w;
  w.string("status", s.status);
  (void)write_progress_field(w, s.progress);
  if (s.speed_mb_s) w.floating("speed_mb_s", *s.speed_mb_s);
  if (s.eta_seconds) w.unsigned_int("eta_seconds", *s.eta_seconds);
  if (s.downloaded_mb) w.floating("downloaded_mb", *s.downloaded_mb);
  if (s.total_mb) w.floating("total_mb", *s.total_mb);
  if (s.current_file) w.string("current_file", *s.current_file);
  return w.finish();
}

std::string to_json_text(const GameClosed& c) {
  json_text::ObjectWriter w;
  w.boolean("crashed", c.crashed);
  if (c.exit_code) {
    w.signed_int("exit_code", *c.exit_code);
  } else {
    w.null("exit_code");
  }
  return w.finish();
}

std::int32_t signed_exit_code(std::uint32_t status) { return std::bit_cast<std::int32_t>(status); }

Status emit_json_event(std::string_view event, std::string json) {
  auto port = shell_port();
  if (!port) return fail("окно не создано");
  port->emit_text(event, json);
  return {};
}

Status emit_launch_status(LaunchStatus status) { return emit_json_event(kLaunchStatusEvent, to_json_text(status)); }

Status emit_game_closed(const GameClosed& closed) { return emit_json_event(kGameClosedEvent, to_json_text(closed)); }

Status emit_text_event(std::string_view event, std::string_view text) {
  return emit_json_event(event, json_text::string_text(text));
}

void show_main_window() {
  if (auto port = shell_port()) port->show_main_window();
}

void minimize_main_window() {
  if (auto port = shell_port()) port->minimize_main_window();
}

}  // namespace tarvelin
