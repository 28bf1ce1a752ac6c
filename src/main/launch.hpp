#pragma once
// The play button: `start_game` owns the launch, refuses while a game of this folder runs,
// and runs the launch pipeline, which takes the player from the click to a running game that
// a detached exit watch follows to its end.
//
// Everything here blocks (network, disk, child processes): run it from a task. The gate, the
// anticheat and the server status are reached through launch_services.hpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "main/game_life.hpp"
#include "main/launch_checks.hpp"
#include "minecraft/index.hpp"
#include "minecraft/migrate.hpp"
#include "platform/output_file.hpp"
#include "platform/process_control.hpp"

namespace tarvelin {

inline constexpr std::string_view kLaunchErrorEvent = "launch-error";
inline constexpr std::string_view kGameLogName = "launcher_debug_game.log";
inline constexpr std::string_view kForceVerifyMarker = ".tl_force_verify";

// The body of the `start_game` command: success once the game runs (or the launcher has
// updated itself), else the refusal or the pipeline's error.
Status start_game();

// Whether a Java process's command line names the game folder: the lower-cased joined
// arguments hold `folder_lower` followed by "/", "\\", a blank or the end.
bool command_line_names_folder(const std::vector<std::string>& cmdline, std::string_view folder_lower);

// The pipeline behind `start_game`.
Status run_launch();

// The folder-layout migration as the pipeline runs it: a failure is worded with "error.migrate"
// ({error} the migration's own text) and stored as the last error.
Status migrate_for_launch(const std::filesystem::path& game_dir, const minecraft::IndexV3& index,
                          const minecraft::MigrationHooks& hooks = {});

// What the game start needs from the pipeline.
struct GameStart {
  std::vector<std::string> command;  // the program first
  std::filesystem::path game_dir;
  std::string username;              // as stored in the settings
  std::optional<minecraft::IndexV3> index;
  LaunchFlags flags;
};

// Starts the game and its companions (lock mod, status check, permission renewal, game-start
// event, heartbeat, exit watch). A game that is up is always followed by an exit watch, also
// when the status check or a ban at the renewal ends the launch: that game is cleaned up after
// like any other (GAME_PID cleared, lock mod removed, "game-closed"); the ban also ends it
// when the gate settings close the game on a ban.
Status start_game_process(GameStart start);

// The game's output file: open in the game folder, else in this user's private temporary
// folder, else none (output discarded); each fallback logged.
std::optional<platform::OutputFile> open_game_log(const std::filesystem::path& game_dir);

struct WatchInputs {
  std::filesystem::path game_dir;
  std::string username;
  std::optional<minecraft::IndexV3> index;
  std::shared_ptr<GameLife> life;
  std::uint32_t pid = 0;
  bool periodic_rescan = false;
  bool show_after_exit = false;
};

// Polls the game every 1.5 s (the process clock) until it ends, rescans every third poll,
// then cleans up and reports "game-closed". A game the launcher ended itself (its life says
// so) is no crash. Blocks for the game's lifetime.
void watch_game_process(platform::ChildProcess child, WatchInputs in);

// Waits for the child on a thread of its own, so a game nobody watches is reaped when it ends.
void reap_in_background(platform::ChildProcess child);

// Runs `work` on a detached thread of its own; an exception it lets out is logged.
void run_detached(std::string_view what, std::function<void()> work);

void register_launch_commands();

// Starts the game-exit telemetry (and, when `crash_report`, the crash report) as detached
// tasks. Replaceable for tests, whose process must not end while such a task still runs.
using ExitTelemetry =
    std::function<void(const std::string& player, const std::filesystem::path& game_dir, int code, bool crash_report)>;
ExitTelemetry& exit_telemetry();

}  // namespace tarvelin
