#pragma once
// What the launch needs of the server gate, the anticheat and the server status, reached
// through one table of replaceable calls.
//
// SEAM: the gate client, the anticheat and the status feed are built in their own modules;
// until they are wired in here at start-up, the defaults stand in: every permission is
// granted without a watched server, no revoke is sent, no heartbeat runs, the whitelist is
// not refreshed, every scan is clean, the server counts as open, no file is recorded as the
// launcher's and the anticheat never ended a game. Wiring a module in means assigning its
// function to the slot; the records below are this seam's own and are mapped to the
// modules' records in the slot's lambda. Tests replace single slots to drive every branch.
//
// Slots are called from launch tasks (the pipeline, the exit watch, the heartbeat task); a
// slot may block. Replace slots only while no launch runs.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "main/game_life.hpp"
#include "minecraft/index.hpp"

namespace tarvelin {

// A permission granted by the auth service: the server the heartbeat watches (empty host or
// port 0: none). The kick notice a reply may carry plays no part in the launch.
struct LaunchSessionReply {
  std::string watch_host;
  std::uint16_t watch_port = 0;
};

// The server status as the launch reads it: only `guard` decides.
struct LaunchServerStatus {
  std::string state = "checking";
  bool guard = false;
};

using LaunchIpv4 = std::array<std::uint8_t, 4>;

struct LaunchServices {
  // The permission request (no connection probe). A refusal is its text; one beginning with
  // "__UPDATE_REQUIRED__" or "__HWID_BANNED__" carries the server's answer after the marker.
  std::function<Result<LaunchSessionReply>(const std::string& nick, const std::string& hwid)> request_session;
  std::function<Status(const std::string& nick, const std::string& hwid)> revoke_session;
  // IPv4 addresses of the host; none on failure (the slot logs it).
  std::function<std::vector<LaunchIpv4>(const std::string& host, std::uint16_t port)> resolve_server_addresses;
  // Runs until the game's `alive` is false; started on a task of its own. A kick or a ban it
  // ends the game for marks the game as ended by the launcher.
  std::function<void(std::shared_ptr<GameLife> game, std::vector<LaunchIpv4> addresses, std::uint16_t port,
                     std::string nick, std::uint32_t pid)>
      run_gate_heartbeat;
  // Refreshes the signed whitelist; the outcome is not looked at.
  std::function<void()> refresh_whitelist;
  // True when clean. A violation is reported and handled by the scan itself (in enforcing
  // mode it ends the game and sets its closed-by-anticheat flag). `pid` 0 before the start.
  std::function<bool(const std::filesystem::path& game_dir, const minecraft::IndexV3& index, const std::string& nick,
                     std::uint32_t pid)>
      scan_before_launch;
  std::function<void(const minecraft::IndexV3& index)> rebuild_anticheat_index;
  // Records a "/" key of a file the launcher wrote itself, so scans accept it.
  std::function<void(const std::string& key)> allow_launcher_file;
  // Swaps the anticheat's closed-by-anticheat flag to false and answers what it held.
  std::function<bool()> take_closed_by_anticheat;
  // Clears that flag.
  std::function<void()> clear_closed_by_anticheat;
  // The server status from the built-in sources plus `extra_sources`; the first answer wins,
  // none gives `state` "checking" and `guard` false.
  std::function<LaunchServerStatus(const std::vector<std::string>& extra_sources)> fetch_server_status;
};

// The stand-ins described above.
LaunchServices default_launch_services();

// The table in use. Starts with the defaults.
LaunchServices& launch_services();

}  // namespace tarvelin
