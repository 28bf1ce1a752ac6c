#pragma once
// The setup hook: what the shell runs once on the event-loop thread after it has made the
// "main" window. It tidies up after a self-update, makes the Desktop shortcut on the first
// start, loads the settings and the cached live document, maximises the window when the live
// settings ask for it, starts the background tasks, builds the tray icon and attaches the
// close handler. It never fails: problems are logged and the start goes on.
//
// The window steps go through `shell_port()`; without a port they are skipped (the tray
// build then logs its failure).
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace tarvelin {

// Once-flags: the guarded step runs only for the call whose exchange found the flag clear,
// and the flag stays set even when the step fails.
extern std::atomic<bool> SYSTEM_REPORT_STARTED;
extern std::atomic<bool> ANTICHEAT_MONITOR_STARTED;
extern std::atomic<bool> TRAY_CREATED;

// The background work the hook starts, owned by other modules. Each member is called on the
// event-loop thread and must only start its task, never wait for it. An empty member skips
// its step, which is how the hook runs while a module is not built yet.
struct StartupTasks {
  // Receives the loaded `send_crash_reports` at every run of the hook.
  std::function<void(bool)> set_crash_reports_enabled;
  // The start-up report for the player's name (the task itself waits its 3 s).
  std::function<void(std::string username)> send_system_report;
  // The whitelist refresh; started at every run of the hook.
  std::function<void()> whitelist_refresh_task;
  // The in-game anticheat monitor for the player and the game folder.
  std::function<void(std::string username, std::filesystem::path game_dir)> run_anticheat_monitor;
};

// The tasks the launcher starts; `set_startup_tasks` replaces them (tests record calls).
StartupTasks default_startup_tasks();
void set_startup_tasks(StartupTasks tasks);

void setup_app();

// Deletes "Tarvelin.update.old" and "Tarvelin.update.new" in `folder` (the executable's),
// logging each; one that cannot go yet stays for the next start.
void remove_update_leftovers_in(const std::filesystem::path& folder);

// Tests only: the once-flags as a fresh process has them.
void reset_setup_flags_for_tests();

}  // namespace tarvelin
