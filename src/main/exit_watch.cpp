// The exit watch: follows one started game to its end, repeats the anticheat scan while it
// runs, and cleans up after it.
#include <chrono>

#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "main/events.hpp"
#include "main/launch.hpp"
#include "main/launch_services.hpp"
#include "minecraft/game_process.hpp"
#include "minecraft/lockmod.hpp"
#include "utils/crash_log_handler.hpp"
#include "utils/hwid.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin";
constexpr auto kPollInterval = std::chrono::milliseconds(1500);

// Forgets this game's pid. A newer game may have been started meanwhile (this game was
// already a zombie when the start looked): its pid stays. True when the record was this
// game's or empty, so cleaning up cannot hurt a newer game.
bool release_game_pid(std::uint32_t pid) {
  std::uint32_t expected = pid;
  if (GAME_PID.compare_exchange_strong(expected, 0)) return true;
  return expected == 0;
}

void revoke_if_asked(const std::string& username) {
  const GateTuning gate = gate_tuning();
  if (!(gate.enabled && gate.revoke_on_exit)) return;
  if (auto revoked = launch_services().revoke_session(username, utils::compute_hwid()); !revoked)
    log::warn(kTarget, cat("[Gate] Отзыв разрешения не удался: ", revoked.error()));
}

}  // namespace

ExitTelemetry& exit_telemetry() {
  static ExitTelemetry send = [](const std::string& player, const std::filesystem::path& game_dir, int code,
                                 bool crash_report) {
    runtime::co_spawn_detached([player, code] { return utils::send_game_exit_event(player, code); });
    if (crash_report) {
      runtime::co_spawn_detached([dir = game_dir, player, code] { return utils::send_crash_report(dir, player, code); });
    }
  };
  return send;
}

namespace {

void normal_end(const WatchInputs& in, int code, bool own) {
  if (own) minecraft::remove_lock_mod(in.game_dir);
  // A kill on the server's word (kick, ban) is the launcher's own doing: its exit code says
  // "killed", not that the game broke, so no crash panel and no crash report.
  const bool by_launcher = in.life->ended_by_launcher.load();
  exit_telemetry()(in.username, in.game_dir, code, code != 0 && !by_launcher);
  bool crashed = false;
  if (launch_services().take_closed_by_anticheat()) {
    log::info(kTarget, "Игра закрыта античитом, пропуск стандартного окна краша.");
    show_main_window();
  } else if (by_launcher) {
    log::info(kTarget, cat("Игра закрыта лаунчером по решению сервера (код ", code, "), пропуск стандартного окна краша."));
    show_main_window();
  } else {
    crashed = code != 0;
    log::info(kTarget, cat("Игра завершилась (код ", code, ", crashed=", crashed ? "true" : "false", ")"));
    if (code != 0 || in.show_after_exit) show_main_window();
  }
  emit_game_closed({crashed, code});
}

}  // namespace

void watch_game_process(platform::ChildProcess child, WatchInputs in) {
  std::uint32_t polls = 0;
  bool own = true;
  for (;;) {
    clock().sleep_for(kPollInterval);
    auto state = child.try_wait();
    if (!state) {
      own = release_game_pid(in.pid);
      log::error(kTarget, cat("Ошибка ожидания процесса игры: ", state.error()));
      show_main_window();
      emit_game_closed({true, std::nullopt});
      reap_in_background(std::move(child));
      break;
    }
    if (*state) {
      own = release_game_pid(in.pid);
      normal_end(in, **state, own);
      break;
    }
    ++polls;
    if (polls % 3 != 0 || !in.periodic_rescan || !in.index) continue;
    if (launch_services().scan_before_launch(in.game_dir, *in.index, in.username, in.pid)) continue;
    log::error(kTarget, "[AntiCheat] Подмена модов/ресурсов! Игра принудительно убита.");
    own = release_game_pid(in.pid);
    launch_services().clear_closed_by_anticheat();
    if (own) minecraft::remove_lock_mod(in.game_dir);
    show_main_window();
    emit_game_closed({false, std::nullopt});
    reap_in_background(std::move(child));
    break;
  }
  in.life->alive.store(false);
  if (own) revoke_if_asked(in.username);
}

}  // namespace tarvelin
