#include "main/quit.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/build_version.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "main/command_tasks.hpp"
#include "minecraft/game_process.hpp"
#include "main/process_tree.hpp"
#include "minecraft/gate.hpp"
#include "utils/clock_texts.hpp"
#include "utils/hwid.hpp"
#include "utils/local_ip.hpp"
#include "utils/telemetry.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin";

QuitServices default_services() {
  QuitServices s;
  s.load_username = [] { return load_user_config().username; };
  s.compute_hwid = [] { return utils::compute_hwid(); };
  s.detect_local_ip = [] { return utils::detect_local_ip(); };
  s.format_time_stamps = [] { return utils::format_time_stamps(); };
  s.send_text_event = [](const std::string& line) { utils::send_text_event_blocking(line); };
  s.gate_switches = [] {
    GateTuning gate = gate_tuning();
    return std::pair{gate.enabled, gate.revoke_on_exit};
  };
  s.revoke_session = [](const std::string& username, const std::string& hwid) {
    return minecraft::revoke_session(username, hwid);
  };
  return s;
}

}  // namespace

QuitServices& quit_services() {
  static QuitServices services = default_services();
  return services;
}

std::string closing_line_name(std::string_view username) {
  std::string_view trimmed = text::trim(username);
  if (trimmed.empty() || trimmed == "Игрок") return "Player";
  return std::string(username);
}

std::string closing_telemetry_line(std::string_view name, std::string_view hwid, std::string_view ip,
                                   std::string_view moscow_time, std::string_view local_time) {
  return cat("e4|", name, "|", hwid, "|", ip, "|", kLauncherVersionTag, "|", moscow_time, "|", local_time);
}

void exit_cleanup(std::promise<void> done, std::string username, bool game_running) {
  // A copy, so a module that swaps its function while the task runs cannot pull it away mid-call.
  const QuitServices s = quit_services();
  std::string hwid = s.compute_hwid();
  std::string ip = s.detect_local_ip().value_or("0.0.0.0");
  auto [moscow, local] = s.format_time_stamps();
  s.send_text_event(closing_telemetry_line(closing_line_name(username), hwid, ip, moscow, local));
  auto [enabled, revoke_on_exit] = s.gate_switches();
  if (game_running && enabled && revoke_on_exit) {
    if (auto revoked = s.revoke_session(username, s.compute_hwid()); !revoked) {
      log::warn(kTarget, cat("[Gate] Отзыв при закрытии не удался: ", revoked.error()));
    }
  }
  done.set_value();
}

void run_quit_sequence(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const bool game_running = GAME_PID.load() != 0;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The name is read inside the task, within the bound: the settings file is shared with
  // saves of other threads, and one that waits for a busy disk to flush holds it for seconds.
  spawn_task([done, game_running]() mutable {
    const auto load_username = quit_services().load_username;
    std::string username = load_username ? load_username() : std::string();
    exit_cleanup(std::move(*done), std::move(username), game_running);
  });
  // Ends early when the task signals or ends without signalling (a broken promise).
  finished.wait_until(deadline);
  kill_game_process_tree();
}

void quit_launcher() {
  run_quit_sequence();
  // The direct exit drops what the log queue still holds: the on-exit task's last warning
  // would never reach the file. A short, bounded flush first.
  log::info(kTarget, "exiting");
  log::flush(std::chrono::milliseconds(500));
  std::_Exit(0);
}

}  // namespace tarvelin
