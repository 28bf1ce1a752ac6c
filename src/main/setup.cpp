/*
 * Runs the start-up steps in a fixed order around one loaded configuration, which supplies the
 * shortcut mark, the game folder, the crash-report switch and the player name. Background work is
 * reached through a replaceable set of functions, kept behind a mutex and copied out before use.
 * Atomic flags limit the system report, the anticheat monitor and the tray icon to one attempt per
 * process, while the other steps repeat if the hook runs again.
 */
#include "main/setup.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/config.hpp"
#include "launcher/live_cache.hpp"
#include "launcher/tuning.hpp"
#include "main/desktop_shortcut.hpp"
#include "main/shell_port.hpp"
#include "minecraft/anticheat_monitor.hpp"
#include "minecraft/whitelist.hpp"
#include "platform/executable.hpp"
#include "platform/known_folders.hpp"
#include "platform/shortcut.hpp"
#include "utils/crash_log_handler.hpp"

namespace tarvelin {

std::atomic<bool> SYSTEM_REPORT_STARTED{false};
std::atomic<bool> ANTICHEAT_MONITOR_STARTED{false};
std::atomic<bool> TRAY_CREATED{false};

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "Tarvelin";

// Guards the object behind tasks_slot(), whose reference may be used only while this lock is held.
std::mutex& tasks_mutex() {
  static std::mutex m;
  return m;
}

StartupTasks& tasks_slot() {
  static StartupTasks tasks = default_startup_tasks();
  return tasks;
}

// Returns a copy so the lock is released before any task runs; a task that called
// set_startup_tasks under it would deadlock, as the mutex is not recursive.
StartupTasks current_tasks() {
  std::lock_guard lock(tasks_mutex());
  return tasks_slot();
}

// Looks at the entry itself and not at a link's target, so a dangling link counts as present. An
// error counts as absent.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// A self-update leaves the previous executable and possibly a partial download beside the
// running one; the previous process may still hold them, so a failure waits for the next start.
void remove_update_leftovers() {
  auto exe = platform::current_executable_path();
  if (!exe || !exe->has_parent_path()) return;
  remove_update_leftovers_in(exe->parent_path());
}

}  // namespace

void remove_update_leftovers_in(const fs::path& folder) {
  for (std::string_view name : {"Tarvelin.update.old", "Tarvelin.update.new"}) {
    const fs::path leftover = folder / name;
    // Removing a missing file returns false without an error, which would be logged below as a
    // file still in use.
    if (!exists_here(leftover)) continue;
    std::error_code ec;
    if (fs::remove(leftover, ec) && !ec) {
      log::info(kTarget, cat("[Update] Удалён остаток обновления: ", text::path_text(leftover)));
    } else {
      log::debug(kTarget, cat("[Update] ", text::path_text(leftover), " пока занят (", files::os_error_text(ec.value()), ")"));
    }
  }
}

namespace {

// The shortcut is tried on the first start only; the mark is saved whatever the attempt gave,
// except over a settings file that could not be read, which a save would replace with defaults.
void first_start_shortcut(const LoadedUserConfig& loaded) {
  if (loaded.config.shortcut_created) return;
  if (auto desktop = platform::desktop_dir()) {
    const fs::path target = *desktop / kShortcutFileName;
    // A shortcut already on the Desktop is not rewritten, yet the mark is still saved further
    // down.
    if (!platform::shortcut_exists(target)) {
      if (executable_text()) {
        if (auto written = write_desktop_shortcut(target)) {
          log::info(kTarget, cat("[Shortcut] Ярлык создан: ", text::path_text(target)));
        } else {
          log::debug(kTarget, cat("[Shortcut] Не удалось создать ярлык: ", written.error()));
        }
      }
    }
  }
  if (!loaded.may_replace_file()) {
    log::warn(kTarget, "[Shortcut] Не удалось запомнить отметку: файл настроек не прочитан и оставлен как есть");
    return;
  }
  // The change goes into a copy because the caller keeps using the loaded configuration after this
  // step.
  UserConfig marked = loaded.config;
  marked.shortcut_created = true;
  if (auto saved = save_user_config(std::move(marked)); !saved) {
    log::warn(kTarget, cat("[Shortcut] Не удалось запомнить отметку: ", saved.error()));
  }
}

}  // namespace

StartupTasks default_startup_tasks() {
  // The one place where the start-up tasks of other modules are wired in.
  StartupTasks tasks;
  tasks.set_crash_reports_enabled = [](bool enabled) { utils::CRASH_REPORTS_ENABLED.store(enabled); };
  tasks.send_system_report = [](std::string username) {
    // The lambda owns the name, since the parameter is gone once this call returns.
    runtime::co_spawn_detached([username = std::move(username)]() { return utils::send_system_report(username); });
  };
  tasks.whitelist_refresh_task = [] { minecraft::whitelist_refresh_task(); };
  tasks.run_anticheat_monitor = [](std::string username, fs::path game_dir) {
    minecraft::start_anticheat_monitor(std::move(username), std::move(game_dir));
  };
  return tasks;
}

void set_startup_tasks(StartupTasks tasks) {
  std::lock_guard lock(tasks_mutex());
  // A running setup_app keeps the copy it took, so a replacement reaches only later runs.
  tasks_slot() = std::move(tasks);
}

void setup_app() {
  remove_update_leftovers();

  const LoadedUserConfig loaded = load_user_config_reporting();
  const UserConfig& config = loaded.config;
  first_start_shortcut(loaded);

  const fs::path game_dir = resolve_game_dir(config);
  (void)apply_cached_live();

  // Holding the shared pointer for the rest of the function keeps the port alive even if another
  // one is installed meanwhile.
  auto port = shell_port();
  // Read after apply_cached_live, so that a start_maximized from the cached live document can take
  // effect on this start.
  if (port && launch_tuning().start_maximized) port->maximize_main_window();

  const StartupTasks tasks = current_tasks();
  if (tasks.set_crash_reports_enabled) tasks.set_crash_reports_enabled(config.send_crash_reports);
  // The exchange comes first, so the flag is set even when the member is empty, and a task
  // installed later is not started by another run.
  if (!SYSTEM_REPORT_STARTED.exchange(true) && tasks.send_system_report) tasks.send_system_report(config.username);
  if (tasks.whitelist_refresh_task) tasks.whitelist_refresh_task();
  if (!ANTICHEAT_MONITOR_STARTED.exchange(true) && tasks.run_anticheat_monitor) {
    tasks.run_anticheat_monitor(config.username, game_dir);
  }

  if (!TRAY_CREATED.exchange(true)) {
    // A missing port is turned into an error so that it takes the same warning path as a failed
    // build. Neither is tried again, because the flag is already set.
    Status tray = port ? port->build_tray_icon() : fail("нет окна");
    if (!tray) log::warn(kTarget, cat("[Tray] Значок в трее не создан: ", tray.error()));
  }
  // This has no once-flag, so the handler is attached at each run that has a port.
  if (port) port->attach_close_handler();
}

void reset_setup_flags_for_tests() {
  SYSTEM_REPORT_STARTED = false;
  ANTICHEAT_MONITOR_STARTED = false;
  TRAY_CREATED = false;
}

}  // namespace tarvelin
