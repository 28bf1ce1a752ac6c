#include "launcher/launch_status.hpp"

#include "core/event_sink.hpp"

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

void emit_launch_status(LaunchStatus status) { emit_json_event(kLaunchStatusEvent, to_json_text(status)); }

void emit_launch_progress(std::string status, std::uint8_t progress) {
  LaunchStatus s;
  s.status = std::move(status);
  s.progress = progress;
  emit_launch_status(std::move(s));
}

}  // namespace tarvelin
