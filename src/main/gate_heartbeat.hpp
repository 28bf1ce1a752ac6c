#pragma once
// The permission heartbeat: while the game runs, the entry permission is renewed at a fixed
// interval with what the connection probe saw, and a kick or a ban from the service ends the
// game and brings the window back.
//
// One task per launched game, started by the launch after the game process is up. It runs on
// the process clock (tests drive it with a manual one) and ends when it sees the game's
// shared `alive` flag cleared (the exit watch clears it when the game ends) or after it has
// ended the game. The live gate settings are copied once at the start: a change during play
// does not reach a running heartbeat.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/game_life.hpp"
#include "platform/ip_address.hpp"

namespace tarvelin {

struct GateHeartbeat {
  std::string nickname;
  std::uint32_t game_pid = 0;                        // the game this launch started
  std::vector<platform::Ipv4Address> watched;        // the watch target's addresses, maybe none
  std::uint16_t watched_port = 0;                    // 0 when there is no watch target
  std::shared_ptr<GameLife> life;                    // `alive` cleared when the game ends
};

inline constexpr std::string_view kHwidBannedEvent = "hwid-banned";
inline constexpr std::string_view kPlayerKickedEvent = "player-kicked";

// The task body. Cycles start `heartbeat_secs` apart, start to start; an answer that took at
// least `held_if_slower_secs` is followed at once by the next request. The game is ended only
// while the game's `alive` flag is still set and GAME_PID still names this heartbeat's own game
// (taken back to 0 in one compare-and-swap), so a kick answered late can never end a later
// game; the events are sent and the window is shown either way.
void run_gate_heartbeat(GateHeartbeat heartbeat);

// Ends the game `pid` on the server's word, as a kick or a ban during play does: only while
// `life` says it runs and GAME_PID still names it (taken back to 0 in one compare-and-swap);
// the game is marked as ended by the launcher before its process tree is killed. Shows the
// main window either way.
void end_game_on_server_word(GameLife& life, std::uint32_t pid);

}  // namespace tarvelin
