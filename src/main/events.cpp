#include "main/events.hpp"

#include <bit>

#include "main/shell_port.hpp"

namespace tarvelin {

Status write_progress_field(json::Writer& writer, std::uint8_t progress) {
  writer.key("progress");
  writer.number(std::uint64_t{progress});
  return {};
}

std::string to_json_text(const LaunchStatus& s) {
  json::Writer w;
  w.begin_object();
  w.key("status");
  w.string(s.status);
  (void)write_progress_field(w, s.progress);
  auto floating = [&w](std::string_view key, const std::optional<double>& v) {
    if (!v) return;
    w.key(key);
    w.number(*v);
  };
  floating("speed_mb_s", s.speed_mb_s);
  if (s.eta_seconds) {
    w.key("eta_seconds");
    w.number(std::uint64_t{*s.eta_seconds});
  }
  floating("downloaded_mb", s.downloaded_mb);
  floating("total_mb", s.total_mb);
  if (s.current_file) {
    w.key("current_file");
    w.string(*s.current_file);
  }
  w.end_object();
  return w.take();
}

std::string to_json_text(const GameClosed& c) {
  json::Writer w;
  w.begin_object();
  w.key("crashed");
  w.boolean(c.crashed);
  w.key("exit_code");
  if (c.exit_code) {
    w.number(std::int64_t{*c.exit_code});
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

std::int32_t signed_exit_code(std::uint32_t status) { return std::bit_cast<std::int32_t>(status); }

Status emit_json_event(std::string_view event, std::string json) {
  auto port = shell_port();
  if (!port) return fail("окно не создано");
  port->emit_text(event, json);
  return {};
}

Status emit_launch_status(LaunchStatus status) { return emit_json_event(kLaunchStatusEvent, to_json_text(status)); }

Status emit_launch_progress(std::string status, std::uint8_t progress) {
  LaunchStatus s;
  s.status = std::move(status);
  s.progress = progress;
  return emit_launch_status(std::move(s));
}

Status emit_game_closed(const GameClosed& closed) { return emit_json_event(kGameClosedEvent, to_json_text(closed)); }

Status emit_text_event(std::string_view event, std::string_view text) {
  std::string payload;
  json::append_quoted(payload, text);
  return emit_json_event(event, std::move(payload));
}

void show_main_window() {
  if (auto port = shell_port()) port->show_main_window();
}

void minimize_main_window() {
  if (auto port = shell_port()) port->minimize_main_window();
}

}  // namespace tarvelin
