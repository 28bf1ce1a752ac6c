/*
 * Starts the game on request and makes sure that neither a second game nor a second launch runs
 * beside it. `start_game` first tries to take the launch flag, then looks for a running game, by
 * the recorded PID and then by scanning Java command lines for the game folder, and only after
 * that acts on a lost claim. The launch itself runs with the flag held.
 */
#include <system_error>

#include "core/command_registry.hpp"
#include "core/event_sink.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/config.hpp"
#include "launcher/uitext.hpp"
#include "main/last_error.hpp"
#include "main/launch.hpp"
#include "minecraft/game_process.hpp"
#include "platform/processes.hpp"

namespace tarvelin {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "Tarvelin";

// Clears LAUNCH_IN_PROGRESS on every way out, when this call took it.
class LaunchClaim {
 public:
  LaunchClaim() {
    bool expected = false;
    // Of two simultaneous calls one swaps false to true; the loser keeps `owner_` false, so its
    // destructor leaves the winner's flag alone.
    owner_ = LAUNCH_IN_PROGRESS.compare_exchange_strong(expected, true);
  }
  ~LaunchClaim() {
    if (owner_) LAUNCH_IN_PROGRESS.store(false);
  }
  LaunchClaim(const LaunchClaim&) = delete;
  LaunchClaim& operator=(const LaunchClaim&) = delete;
  bool owner() const { return owner_; }

 private:
  bool owner_ = false;
};

Status refuse(std::string_view key) {
  std::string text = ui_text(key);
  log::warn(kTarget, cat("[Launch] Повторный запуск отклонён: ", text));
  show_main_window();
  return fail(std::move(text));
}

// The game folder as an absolute path without a trailing separator, lower-cased.
std::string folder_key(const fs::path& game_dir) {
  std::error_code ec;
  fs::path absolute = fs::absolute(game_dir, ec);
  if (ec) absolute = game_dir;
  // Normalising "/srv/Game/./" leaves "/srv/Game/", so the loop drops the slash and the key
  // becomes "/srv/game"; a lone "/" stays.
  std::string text = text::path_text(absolute.lexically_normal());
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text::to_lower(text);
}

// A Java process of this game folder that this launcher did not start (or lost track of).
std::optional<std::uint32_t> foreign_game(const fs::path& game_dir) {
  const std::string folder = folder_key(game_dir);
  if (folder.empty()) return std::nullopt;
  auto is_java = [](std::string_view name) { return text::to_lower(name).find("java") != std::string::npos; };
  for (const auto& process : platform::list_processes(is_java)) {
    if (!is_java(process.name)) continue;
    if (command_line_names_folder(process.cmdline, folder)) return process.pid;
  }
  return std::nullopt;
}

}  // namespace

// Arguments are joined with spaces, so a folder split at a space across two of them is still
// found. `folder_lower` must already be lower-case, as only the arguments are lowered here.
bool command_line_names_folder(const std::vector<std::string>& cmdline, std::string_view folder_lower) {
  if (cmdline.empty() || folder_lower.empty()) return false;
  std::string joined;
  for (const auto& arg : cmdline) {
    if (!joined.empty()) joined.push_back(' ');
    joined += text::to_lower(arg);
  }
  // A hit inside a longer name does not end the search: for "/srv/game" in "/srv/game2 /srv/game",
  // the first hit is followed by '2', the second ends the text and matches.
  for (std::size_t at = joined.find(folder_lower); at != std::string::npos; at = joined.find(folder_lower, at + 1)) {
    std::size_t end = at + folder_lower.size();
    // On Windows the game's own arguments go on below the folder with a backslash.
    if (end == joined.size() || joined[end] == '/' || joined[end] == '\\' || joined[end] == ' ') return true;
  }
  return false;
}

Status start_game() {
  LaunchClaim claim;
  // A running game is reported before a running launch.
  if (std::uint32_t pid = GAME_PID.load(); pid != 0) {
    if (platform::process_alive(pid)) return refuse("launch.already_running");
    // Clears the dead PID only if it is still the recorded one, so a PID stored meanwhile by
    // another launch survives.
    GAME_PID.compare_exchange_strong(pid, 0);
  }
  const fs::path game_dir = resolve_game_dir(load_user_config());
  if (auto pid = foreign_game(game_dir)) {
    log::warn(kTarget, cat("[Launch] Игра уже работает мимо этой сессии (PID ", *pid, ")"));
    return refuse("launch.already_running");
  }
  if (!claim.owner()) return refuse("launch.in_progress");

  auto launched = run_launch();
  if (launched) return {};
  // Stored before the event goes out, so a listener that reads the last error finds this one.
  set_last_error(launched.error());
  emit_text_event(kLaunchErrorEvent, launched.error());
  show_main_window();
  return launched;
}

void register_launch_commands() {
  register_command("start_game", [](const CommandArgs&) -> Result<CommandAnswer> {
    if (auto started = start_game(); !started) return fail(started.error());
    return CommandAnswer(nullptr);
  });
}

}  // namespace tarvelin
