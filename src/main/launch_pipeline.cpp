// The launch pipeline: pre-checks, the build index with the newest release, the launcher's
// own update, the entry permission, the Java runtime, the game files, the command line, the
// anticheat's pre-launch scan and the game start, one stage after the other.
#include <chrono>
#include <cstdio>
#include <future>
#include <system_error>

#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "java/download.hpp"
#include "launcher/config.hpp"
#include "launcher/launch_status.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext.hpp"
#include "main/last_error.hpp"
#include "main/launch.hpp"
#include "main/launch_services.hpp"
#include "main/update.hpp"
#include "main/version.hpp"
#include "minecraft/java_index.hpp"
#include "minecraft/launch_command.hpp"
#include "minecraft/migrate.hpp"
#include "minecraft/sync.hpp"
#include "minecraft/vanilla_libraries.hpp"
#include "minecraft/verify.hpp"
#include "utils/fetchmanifest.hpp"
#include "utils/hwid.hpp"

namespace tarvelin {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "Tarvelin";
constexpr std::string_view kUpdateMarker = "__UPDATE_REQUIRED__";
constexpr std::string_view kBanMarker = "__HWID_BANNED__";

void progress(std::string_view key, std::uint8_t value) { emit_launch_progress(ui_text(key), value); }

// Every error the pipeline raises itself is stored as the last error first.
Status raise(std::string text) {
  set_last_error(text);
  return fail(std::move(text));
}

// The error_code overload keeps a file system error from throwing; an entry that cannot be
// examined counts as absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The migration marker, then "versions" and "mods".
bool game_installed(const fs::path& game_dir) {
  return minecraft::is_migrated(game_dir) && entry_exists(game_dir / "versions") && entry_exists(game_dir / "mods");
}

// The state of one launch, filled in stage by stage. `index` stays empty after an emergency start
// without an index, so stages that run in that case must test it. `index_fresh` is set only for an
// index that did not come from the cache, and it alone opens the way to update_game_files. `java`
// is empty until prepare_java succeeds.
struct Launch {
  UserConfig user;
  RemoteConfig remote;
  fs::path game_dir;
  LaunchTuning tuning;
  LaunchFlags flags;
  std::optional<minecraft::IndexV3> index;
  bool index_fresh = false;
  fs::path java;
};

// The index decides whether the launch may go on; the release arrives alongside.
Status fetch_index_and_release(Launch& l, std::optional<utils::GithubRelease>& release) {
  progress("launch.index", 5);
  // A thread of its own, not the blocking pool this task may be running on.
  auto release_fetch = std::async(std::launch::async, [] { return utils::fetch_release_info(); });
  auto fetched = minecraft::fetch_signed_index(l.game_dir, l.remote.index_mirrors);
  // Waits for the release before the index outcome is judged, so both results are settled on each
  // return path below.
  release = release_fetch.get();
  if (fetched && !fetched->from_cache) {
    l.index = std::move(fetched->index);
    l.index_fresh = true;
    return {};
  }
  const bool installed = game_installed(l.game_dir);
  if (fetched) {
    // A cached index never leads to a file update, so nothing later in this launch would bring the
    // missing files; only an installed game can go on.
    if (!installed) return raise(ui_text("error.no_index"));
    progress("launch.index_cached", 10);
    l.index = std::move(fetched->index);
    return {};
  }
  // With no index at all, only an emergency start of an installed game goes on, and l.index stays
  // empty for the stages that follow.
  if (installed && l.flags.emergency) {
    log::warn(kTarget, cat("[Launch] Аварийный старт без индекса сборки: ", fetched.error()));
    progress("launch.emergency_no_index", 10);
    return {};
  }
  return raise(fetched.error());
}

// True when the launcher has installed an update and the launch ends here.
bool self_update(const Launch& l, const std::optional<utils::GithubRelease>& release) {
  // An update is optional to the launch: no release, an unusable tag or a failed installation
  // returns false and the pipeline carries on with the current launcher.
  if (!l.flags.update_enabled || !release) return false;
  // A view into `release`, cut down to the bare version: "v1.4.0" is compared as "1.4.0".
  std::string_view tag = release->tag_name;
  while (!tag.empty() && (tag.front() == 'v' || tag.front() == 'V')) tag.remove_prefix(1);
  tag = text::trim(tag);
  if (tag.empty() || !is_newer_version(tag, kLauncherVersion)) return false;
  progress("launch.update_found", 7);
  auto installed = install_launcher_update(*release);
  if (installed) return true;
  std::fprintf(stderr, "Обновление лаунчера не удалось: %s\n", installed.error().c_str());
  return false;
}

Status request_permission(const Launch& l) {
  const GateTuning gate = gate_tuning();
  if (!l.flags.gate_enabled) return {};
  progress("launch.gate", 8);
  // Only success or refusal matters here; the watched server that the reply may name is not kept.
  auto reply = launch_services().request_session(l.user.username, utils::compute_hwid());
  if (reply) return {};
  const std::string& e = reply.error();
  // Both markers are tested before stop_on_refusal, so a required update or a ban ends the launch
  // even when ordinary refusals are tolerated. The event carries just the text after the marker.
  if (e.starts_with(kUpdateMarker)) {
    emit_text_event("update-required", std::string_view(e).substr(kUpdateMarker.size()));
    show_main_window();
    return raise(ui_text("error.update_required"));
  }
  if (e.starts_with(kBanMarker)) {
    emit_text_event("hwid-banned", std::string_view(e).substr(kBanMarker.size()));
    show_main_window();
    return raise(ui_text("error.banned"));
  }
  if (l.flags.stop_on_refusal) {
    show_main_window();
    return raise(ui_text_fmt("error.gate_refused", {{"reason", e}}));
  }
  log::warn(kTarget, cat("[Gate] Продолжаем запуск без разрешения: ", e));
  emit_launch_progress(ui_text_fmt("launch.gate_failed", {{"reason", e}}), 8);
  // Keeps the refusal text on display for the configured time before run_launch emits the progress
  // of the next stage.
  clock().sleep_for(std::chrono::seconds(gate.refusal_pause_secs));
  return {};
}

// The Java stage's errors are already stored as the last error.
Status prepare_java(Launch& l) {
  // A null index is passed on when the launch has none. This stage may run twice in one launch,
  // since update_game_files calls it again after a verification has removed the runtime; the
  // second path then replaces the first.
  auto java = java::prepare_java_runtime(l.game_dir, minecraft::java_index_info(l.index ? &*l.index : nullptr));
  if (!java) return fail(java.error());
  l.java = std::move(*java);
  return {};
}

// A marker that is missing or cannot be read gives an empty text, which differs from a non-empty
// request id and so leads to a verification.
std::string read_marker(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : std::string();
}

// Migration, forced verification, sync and libraries, for a fresh index only.
Status update_game_files(Launch& l) {
  // The caller must have checked that the index is present; run_launch does so together with
  // index_fresh.
  const minecraft::IndexV3& index = *l.index;
  if (minecraft::needs_migration(l.game_dir)) {
    if (auto migrated = migrate_for_launch(l.game_dir, index); !migrated) return migrated;
  }
  const std::string& id = l.tuning.force_verify_id;
  const fs::path marker = l.game_dir / kForceVerifyMarker;
  // Each id triggers one successful verification per game folder: with id "a7" and a marker
  // holding "a7" plus a newline, the trimmed texts match and the step is skipped.
  if (!id.empty() && id != text::trim(read_marker(marker))) {
    progress("launch.force_verify", 50);
    auto report = minecraft::verify_game_files(l.game_dir, index);
    if (!report) return raise(ui_text_fmt("error.sync", {{"error", report.error()}}));
    log::info(kTarget, cat("[Launch] Проверка по запросу ", id, ": проверено ", report->checked, ", восстановлено ",
                           report->restored.size()));
    (void)files::write_file_direct(marker, id);
    // The verification removed a runtime that did not validate: bring one back before the
    // command line names it.
    if (report->java_reinstall) {
      if (auto java = prepare_java(l); !java) return java;
    }
  }
  progress("launch.sync", 55);
  if (auto synced = minecraft::sync_game_files(l.game_dir, index); !synced)
    return raise(ui_text_fmt("error.sync", {{"error", synced.error()}}));
  // Marked only once the sync has succeeded. game_installed relies on this mark, so a new folder
  // whose first sync broke off does not pass as installed for a cached or emergency launch.
  if (!minecraft::is_migrated(l.game_dir)) minecraft::mark_migrated(l.game_dir);
  progress("launch.libraries", 90);
  if (auto libraries = minecraft::sync_vanilla_libraries(l.game_dir); !libraries)
    return raise(ui_text_fmt("error.libraries", {{"error", libraries.error()}}));
  return {};
}

Result<std::vector<std::string>> command_line(const Launch& l) {
  progress("launch.prepare", 92);
  const std::string java = l.java.string();
  // The path goes into the command as text, so one that is not valid UTF-8 is refused here.
  // Wrapping raise in fail turns its Status into this function's Result while the text is still
  // stored as the last error.
  if (!text::is_valid_utf8(java)) return fail(raise("Некорректный путь к бинарнику Java").error());
  // The installed game is read once; its natives are laid out before the arguments are built.
  auto game = minecraft::read_installed_game(l.game_dir);
  if (!game) return fail(raise(cat("Ошибка построения команды: ", game.error())).error());
  if (auto natives = minecraft::extract_game_natives(*game); !natives)
    return fail(raise(cat("Ошибка построения команды: ", natives.error())).error());
  auto command = minecraft::build_launch_command(*game, {.java_path = java,
                                                  .game_dir = l.game_dir,
                                                  .nick = l.user.username,
                                                  .launcher_version = std::string(kLauncherVersion),
                                                  .memory_mb = l.user.memory_mb,
                                                  .width = l.user.width,
                                                  .height = l.user.height,
                                                  .fullscreen = l.user.fullscreen,
                                                  .jvm_ipv4 = l.remote.jvm_ipv4});
  if (!command) return fail(raise(cat("Ошибка построения команды: ", command.error())).error());
  return command;
}

Status anticheat_before_start(const Launch& l) {
  LaunchServices& services = launch_services();
  services.refresh_whitelist();
  // Both the scan and the rebuild need an index, so an emergency start without one only refreshes
  // the whitelist.
  if (!l.index) return {};
  if (!l.flags.startup_scan) {
    // With the startup scan off, the anticheat is still given this launch's index; periodic
    // rescans have a switch of their own and may be on regardless.
    services.rebuild_anticheat_index(*l.index);
    return {};
  }
  if (services.scan_before_launch(l.game_dir, *l.index, l.user.username, 0)) return {};
  show_main_window();
  return raise(ui_text("error.integrity_refused"));
}

}  // namespace

Status migrate_for_launch(const fs::path& game_dir, const minecraft::IndexV3& index,
                          const minecraft::MigrationHooks& hooks) {
  auto migrated = minecraft::run_migration(game_dir, index, hooks);
  if (!migrated) return raise(ui_text_fmt("error.migrate", {{"error", migrated.error()}}));
  return {};
}

// Runs the stages in a fixed order, each relying on the ones before it, and stops at the first
// error. Success means either that start_game_process succeeded or that self_update installed a
// new launcher, in which case no game is started.
Status run_launch() {
  Launch l;
  l.user = load_user_config();
  l.remote = load_remote_config();
  l.game_dir = resolve_game_dir(l.user);
  // Smaller settings leave the shared value as it was, but the command line still gets them: 3000
  // is passed to build_launch_command without being stored here.
  if (l.user.memory_mb >= 3584) CURRENT_MEMORY_MB.store(l.user.memory_mb);
  l.tuning = launch_tuning();

  auto flags = run_launch_prechecks(l.user.username, l.tuning, current_tuning());
  // A pre-check refusal is passed on as it is; unlike raise, this does not store it as the last
  // error.
  if (!flags) return fail(flags.error());
  l.flags = *flags;

  std::optional<utils::GithubRelease> release;
  if (auto fetched = fetch_index_and_release(l, release); !fetched) return fetched;
  if (self_update(l, release)) return {};
  if (auto permitted = request_permission(l); !permitted) return permitted;

  progress("launch.java_check", 15);
  if (auto java = prepare_java(l); !java) return java;
  // With a cached index or none, the installed files are used as they stand.
  if (l.index && l.index_fresh) {
    if (auto files = update_game_files(l); !files) return files;
  }
  // Must follow the Java and file stages: it names the runtime they settled on and reads the
  // installed game from the folder.
  auto command = command_line(l);
  if (!command) return fail(command.error());
  // Runs after the sync and the natives, so the scan sees the folder with their changes already
  // made.
  if (auto scanned = anticheat_before_start(l); !scanned) return scanned;

  progress("launch.start", 100);
  // The index is moved out, so `l.index` must not be used after this call.
  return start_game_process({.command = std::move(*command),
                             .game_dir = l.game_dir,
                             .username = l.user.username,
                             .index = std::move(l.index),
                             .flags = l.flags});
}

}  // namespace tarvelin
