#pragma once
// Quitting the launcher: the closing telemetry line, revoking a running game's server entry,
// ending the game's process tree, exit code 0.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace tarvelin {

// What quitting needs from other subsystems. The defaults are the subsystems' own functions
// (the settings file, the telemetry post, the auth service's revocation); tests replace them.
struct QuitServices {
  // The player's `username` from the user settings, as loaded.
  std::function<std::string()> load_username;
  std::function<std::string()> compute_hwid;
  std::function<std::optional<std::string>()> detect_local_ip;
  // The Moscow and the local time texts ("12:00:00 MSK", "15:00:00 Local").
  std::function<std::pair<std::string, std::string>()> format_time_stamps;
  // Sends one telemetry line and returns once the post has finished or been skipped.
  std::function<void(const std::string& line)> send_text_event;
  // The gate switches `enabled` and `revoke_on_exit` of the live settings (both true without
  // them or when their store is broken).
  std::function<std::pair<bool, bool>()> gate_switches;
  // Revokes the server entry of the user name and device fingerprint, waiting for the answer.
  std::function<Status(const std::string& username, const std::string& hwid)> revoke_session;
};

QuitServices& quit_services();

inline constexpr std::chrono::milliseconds kExitCleanupBound{4000};

// The name written into the closing line: "Player" for a blank name or "Игрок" (trimmed),
// otherwise the name exactly as stored.
std::string closing_line_name(std::string_view username);
// "e4|name|hwid|ip|v7.0.0|msk|local"
std::string closing_telemetry_line(std::string_view name, std::string_view hwid, std::string_view ip,
                                   std::string_view moscow_time, std::string_view local_time);

// The on-exit task: sends the closing line, revokes the entry when a game runs and the gate
// asks for it, then signals `done`.
void exit_cleanup(std::promise<void> done, std::string username, bool game_running);

// Everything of quitting but the exit: starts a task that reads the player's name and runs
// `exit_cleanup`, waits for it at most `bound` from the call, then ends the game's process tree.
void run_quit_sequence(std::chrono::milliseconds bound = kExitCleanupBound);

// Runs the quit sequence on the event-loop thread and ends the process with code 0. Nothing
// else is cleaned up; running tasks are cut off.
[[noreturn]] void quit_launcher();

}  // namespace tarvelin
