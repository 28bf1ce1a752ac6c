/*
 * Carries one finding through in order, under settings read once at the start: end the game, await
 * the report, then emit the page event. In observe mode it stops after the log line and the
 * report.
 */
#include "minecraft/anticheat_violation.hpp"

#include <utility>

#include "core/event_sink.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/game_process.hpp"
#include "platform/process_tree.hpp"
#include "utils/crash_log_handler.hpp"

namespace tarvelin::minecraft {

asio::awaitable<bool> handle_violation(std::string player, std::string file, std::string reason, std::uint32_t pid) {
  const AnticheatTuning tuning = anticheat_tuning();
  if (!tuning.close_game) {
    log::warn(kAnticheatTarget, cat("[AntiCheat] Режим наблюдения: ", file, " (", reason, ") записан, игра не закрыта"));
    if (tuning.report) co_await utils::send_anticheat_report(player, file, reason);
    co_return false;
  }
  if (pid != 0 && GAME_PID.load() == pid) {
    // Set before the kill, since the exit watch could otherwise see the game end first and take it
    // for a crash.
    CLOSED_BY_ANTICHEAT.store(true);
    co_await runtime::blocking([pid] { platform::kill_process_tree(pid); });
  }
  if (tuning.report) co_await utils::send_anticheat_report(player, file, reason);
  // The strings are moved from here, so the report has to be sent before this.
  AnticheatViolation payload{std::move(player), std::move(file), std::move(reason)};
  emit_json_event(kAnticheatViolationEvent, json::to_string(payload));
  co_return true;
}

}  // namespace tarvelin::minecraft
