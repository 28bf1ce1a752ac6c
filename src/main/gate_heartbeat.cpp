/*
 * Renews the entry permission in a loop for one game and acts on the answer. Each cycle probes the
 * connections, sends the request with the result and turns a ban or kick into a page event, then
 * ends the game if the settings say so. The shared life flags and GAME_PID tie it to the exit
 * watch.
 */
#include "main/gate_heartbeat.hpp"

#include <algorithm>
#include <chrono>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "core/event_sink.hpp"
#include "minecraft/game_process.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/session_probe.hpp"
#include "platform/process_tree.hpp"
#include "utils/hwid.hpp"

namespace tarvelin {
namespace {

using std::chrono::nanoseconds;

constexpr std::string_view kTarget = "Tarvelin";

bool still_running(const GateHeartbeat& heartbeat) { return heartbeat.life->alive.load(); }

void end_game(const GateHeartbeat& heartbeat) { end_game_on_server_word(*heartbeat.life, heartbeat.game_pid); }

std::optional<minecraft::SessionProbe> probe_cycle(const GateTuning& gate, const GateHeartbeat& heartbeat) {
  if (!gate.session_probe || heartbeat.game_pid == 0 || heartbeat.watched.empty()) return std::nullopt;
  auto probe = minecraft::probe_session(heartbeat.game_pid, heartbeat.watched, heartbeat.watched_port);
  if (probe && probe->foreign_connections != 0) {
    log::warn(kTarget, cat("[Gate] К серверу подключены посторонние процессы: ", probe->foreign_connections));
  }
  return probe;
}

// One renewal; answers whether the heartbeat goes on.
bool renew(const GateTuning& gate, const GateHeartbeat& heartbeat) {
  const auto probe = probe_cycle(gate, heartbeat);
  const std::string hwid = utils::compute_hwid();
  auto reply = minecraft::request_session(heartbeat.nickname, hwid, probe);
  if (!reply) {
    const std::string& error = reply.error();
    if (error.starts_with(minecraft::kHwidBannedMarker)) {
      emit_text_event(kHwidBannedEvent, std::string_view(error).substr(minecraft::kHwidBannedMarker.size()));
      if (gate.close_game_on_ban) {
        log::warn(kTarget, "[Gate] Бан во время игры, закрываем игру");
        end_game(heartbeat);
        return false;
      }
    }
    // A ban also lands here when closing on a ban is off, so the heartbeat goes on and each
    // further ban answer sends the event again.
    log::warn(kTarget, cat("[Gate] Продление разрешения не удалось: ", error));
    return true;
  }
  if (!reply->kick) return true;
  emit_text_event(kPlayerKickedEvent, json::to_string(*reply->kick));
  if (!gate.close_game_on_kick) return true;
  log::info(kTarget, "[Gate] Кик модератором, закрываем игру");
  end_game(heartbeat);
  return false;
}

}  // namespace

void end_game_on_server_word(GameLife& life, std::uint32_t pid) {
  std::uint32_t own_game = pid;
  // A failed exchange overwrites its expected value, hence the copy. Without the zero test, pid 0
  // would match an empty GAME_PID and reach the kill.
  if (own_game != 0 && life.alive.load() && GAME_PID.compare_exchange_strong(own_game, 0)) {
    life.ended_by_launcher.store(true);
    platform::kill_process_tree(pid);
  }
  show_main_window();
}

void run_gate_heartbeat(GateHeartbeat heartbeat) {
  const GateTuning gate = gate_tuning();
  const nanoseconds interval = std::chrono::seconds(gate.heartbeat_secs);
  const nanoseconds held = std::chrono::seconds(gate.held_if_slower_secs);
  nanoseconds delay = interval;
  for (;;) {
    if (!still_running(heartbeat)) return;
    if (delay > nanoseconds::zero()) clock().sleep_for(delay);
    // Checked again because the game may have ended during the sleep.
    if (!still_running(heartbeat)) return;
    const auto started = clock().now();
    if (!renew(gate, heartbeat)) return;
    const nanoseconds elapsed = std::max(nanoseconds::zero(), clock().now() - started);
    // With an interval of 60 s and a limit of 20 s, a 3 s answer waits 57 s and a 25 s answer
    // waits none. If the limit exceeds the interval, the difference can be negative, and the loop
    // then skips the sleep.
    delay = elapsed >= held ? nanoseconds::zero() : interval - elapsed;
  }
}

}  // namespace tarvelin
