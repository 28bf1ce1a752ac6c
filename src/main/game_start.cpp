// The game start: the child process with its output file, then what must happen while the
// game loads (lock mod and server entry, the server status, the permission renewal) and the
// tasks that accompany the running game.
#include <exception>
#include <thread>

#include "core/event_sink.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext.hpp"
#include "main/gate_heartbeat.hpp"
#include "main/last_error.hpp"
#include "main/launch.hpp"
#include "main/launch_services.hpp"
#include "minecraft/game_process.hpp"
#include "minecraft/lockmod.hpp"
#include "utils/crash_log_handler.hpp"
#include "utils/hwid.hpp"

namespace tarvelin {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "Tarvelin";
constexpr std::string_view kBanMarker = "__HWID_BANNED__";
constexpr const char* kRemovedVariables[] = {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JAVA_OPTIONS", "CLASSPATH"};

Status raise(std::string text) {
  set_last_error(text);
  return fail(std::move(text));
}

struct Watched {
  std::vector<LaunchIpv4> addresses;
  std::uint16_t port = 0;
};

// The renewal after the start; a ban ends the launch, any other refusal only leaves the
// heartbeat without a server to watch.
Result<Watched> renew_permission(const std::string& username) {
  auto reply = launch_services().request_session(username, utils::compute_hwid());
  if (!reply) {
    const std::string& e = reply.error();
    if (e.starts_with(kBanMarker)) {
      emit_text_event("hwid-banned", std::string_view(e).substr(kBanMarker.size()));
      show_main_window();
      return fail(raise(ui_text("error.banned")).error());
    }
    log::warn(kTarget, cat("[Gate] Разрешение перед стартом не обновлено: ", e));
    return Watched{};
  }
  if (reply->watch_host.empty() || reply->watch_port == 0) return Watched{};
  Watched watched{launch_services().resolve_server_addresses(reply->watch_host, reply->watch_port), reply->watch_port};
  log::info(kTarget, cat("[Gate] Наблюдаем за ", reply->watch_host, ":", reply->watch_port, " (",
                         watched.addresses.size(), " адресов)"));
  return watched;
}

}  // namespace

void run_detached(std::string_view what, std::function<void()> work) {
  std::thread([what = std::string(what), work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      log::error(kTarget, cat("[Launch] ", what, ": ", e.what()));
    } catch (...) {
      log::error(kTarget, cat("[Launch] ", what, ": unknown exception"));
    }
  }).detach();
}

void reap_in_background(platform::ChildProcess child) {
  auto owned = std::make_shared<platform::ChildProcess>(std::move(child));
  run_detached("reaper", [owned] { (void)owned->wait(); });
}

std::optional<platform::OutputFile> open_game_log(const fs::path& game_dir) {
  const fs::path primary = game_dir / kGameLogName;
  auto file = platform::create_output_file(primary);
  if (file) return std::move(*file);
  auto folder = platform::private_temp_folder();
  const std::string alternative = folder ? text::path_text(*folder / kGameLogName) : folder.error();
  log::warn(kTarget, cat("[Launch] Не удалось создать лог игры в ", text::path_text(primary), ": ", file.error(),
                         ". Пробуем ", alternative));
  if (folder) {
    if (auto fallback = platform::create_output_file(*folder / kGameLogName)) return std::move(*fallback);
  }
  log::warn(kTarget, "[Launch] Логирование вывода игры отключено: файл лога недоступен");
  return std::nullopt;
}

Status start_game_process(GameStart start) {
  if (start.command.empty()) return raise(ui_text_fmt("error.spawn", {{"error", "пустая команда"}}));
  platform::SpawnOptions options;
  options.program = start.command.front();
  options.args.assign(start.command.begin() + 1, start.command.end());
  options.working_dir = start.game_dir;
  for (const char* name : kRemovedVariables) options.env_changes.emplace_back(name, std::nullopt);
  std::optional<platform::OutputFile> log_file = open_game_log(start.game_dir);
  if (log_file) options.output_fd = log_file->native();

  auto spawned = platform::spawn_process(options);
  log_file.reset();  // the child holds its own copy
  if (!spawned) {
    show_main_window();
    return raise(ui_text_fmt("error.spawn", {{"error", spawned.error()}}));
  }
  platform::ChildProcess child = std::move(*spawned);
  const std::uint32_t pid = child.pid();
  GAME_PID.exchange(pid);
  auto life = std::make_shared<GameLife>();
  // From here on the game runs whatever becomes of the launch, so every way out below hands
  // it to an exit watch: GAME_PID never outlives the game and the lock mod never stays behind.
  auto follow = [&] {
    WatchInputs in{.game_dir = start.game_dir,
                   .username = start.username,
                   .index = std::move(start.index),
                   .life = life,
                   .pid = pid,
                   .periodic_rescan = start.flags.periodic_rescan,
                   .show_after_exit = start.flags.show_after_exit};
    auto owned = std::make_shared<platform::ChildProcess>(std::move(child));
    run_detached("exit watch", [owned, in = std::move(in)]() mutable { watch_game_process(std::move(*owned), std::move(in)); });
  };

  if (start.flags.minimize_after_start) minimize_main_window();
  log::info(kTarget, cat("Minecraft запущен (PID ", pid, "). Переход в фоновый режим ожидания..."));
  const RemoteConfig remote = load_remote_config();
  minecraft::install_lock_mod(start.game_dir, minecraft::server_address(remote.server_host, remote.server_port),
                              launch_services().allow_launcher_file);

  // A closed server ends the launch, not the game the player already has in front of them: it
  // is followed to its end without a heartbeat, as the launch renewed no permission.
  if (remote.require_env_telemetry && !start.flags.emergency) {
    if (!launch_services().fetch_server_status({}).guard) {
      follow();
      show_main_window();
      return raise(ui_text("error.maintenance"));
    }
  }
  Watched watched;
  if (start.flags.gate_enabled) {
    auto renewed = renew_permission(start.username);
    if (!renewed) {
      // A ban while the game runs is handled as the heartbeat handles one during play.
      if (gate_tuning().close_game_on_ban) {
        log::warn(kTarget, "[Gate] Бан при продлении разрешения, закрываем игру");
        end_game_on_server_word(*life, pid);
      }
      follow();
      return fail(renewed.error());
    }
    watched = std::move(*renewed);
  }

  runtime::co_spawn_detached([player = start.username] { return utils::send_game_start_event(player); });
  if (start.flags.heartbeat_enabled) {
    run_detached("heartbeat", [heartbeat = launch_services().run_gate_heartbeat, life,
                               addresses = std::move(watched.addresses), port = watched.port, nick = start.username,
                               pid]() mutable { heartbeat(life, std::move(addresses), port, std::move(nick), pid); });
  }
  follow();
  return {};
}

}  // namespace tarvelin
