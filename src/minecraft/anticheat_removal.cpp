#include "minecraft/anticheat_removal.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"
#include "platform/file_entries.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRemoveAttempts = 3;
constexpr auto kRemovePause = 200ms;
// A quarantine holding this many packs of one name is not worth a further try.
constexpr int kMaxCounter = 100'000;

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

RemovalHook& removal_hook() {
  static RemovalHook hook;
  return hook;
}

std::error_code remove_once(const HeldEntry& entry) {
  RemovalHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = removal_hook();
  }
  return hook ? hook(entry.path) : platform::remove_entry_at(entry.folder, entry.name);
}

bool is_gone(const std::error_code& ec) { return !ec || ec == std::errc::no_such_file_or_directory; }

// Moves the entry into the open quarantine folder under its own name or the first free counter
// name; the name it got, or nothing when it could not be moved.
std::optional<std::string> move_into(const platform::File& quarantine, const HeldEntry& entry) {
  for (int counter = 0; counter <= kMaxCounter; ++counter) {
    std::string target = counter == 0 ? entry.name : cat(counter, ".", entry.name);
    auto ec = platform::rename_no_replace_at(entry.folder, entry.name, quarantine, target);
    if (!ec) return target;
    if (ec != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

// The quarantine folder of the open game folder, made when missing; none when it cannot be
// made or opened, or is a link (then a WARN line names it).
std::optional<platform::File> open_quarantine(const platform::File& game) {
  const std::string name(kQuarantineFolder);
  if (auto made = platform::make_folder_at(game, name); !made && !made.error().is_existing()) return std::nullopt;
  GameSubfolder quarantine = open_game_subfolder(game, name);
  if (quarantine.is_link) warn_linked_quarantine();
  return std::move(quarantine.folder);
}

// The folder holding `path` below `game_dir`, opened from the game folder one component at a
// time without following links, and the entry's name; none when `path` is not below it.
struct PathBelowGame {
  platform::File game;
  platform::File folder;
  std::string name;
};
std::optional<PathBelowGame> open_below_game(const fs::path& game_dir, const fs::path& path) {
  const fs::path rel = path.lexically_relative(game_dir);
  if (rel.empty() || !rel.has_filename() || *rel.begin() == "..") return std::nullopt;
  auto game = platform::open_folder(game_dir);
  if (!game) return std::nullopt;
  auto folder = platform::open_folder(game_dir);
  if (!folder) return std::nullopt;
  for (const auto& part : rel.parent_path()) {
    if (part == ".") continue;
    auto next = platform::open_folder_at(*folder, part.native());
    if (!next) return std::nullopt;
    folder = std::move(next);
  }
  return PathBelowGame{std::move(*game), std::move(*folder), rel.filename().native()};
}

}  // namespace

GameSubfolder open_game_subfolder(const platform::File& game, std::string_view name) {
  GameSubfolder out;
  const std::string own(name);
  // One component only: a "/" would let the folders before it be links.
  if (own.empty() || own == "." || own == ".." || own.find('/') != std::string::npos) return out;
  auto opened = platform::open_folder_at(game, own);
  if (opened) {
    out.folder = std::move(*opened);
    return out;
  }
  auto info = platform::entry_info_at(game, own.c_str());
  out.is_link = info && info->kind == platform::EntryKind::link;
  return out;
}

void warn_linked_folder(std::string_view name) {
  log::warn(kAnticheatTarget, cat("[AntiCheat] Папка ", name, " — символическая ссылка, она не проверяется и не изменяется"));
}

void warn_linked_quarantine() {
  log::warn(kAnticheatTarget,
            cat("[AntiCheat] Папка ", kQuarantineFolder, " — символическая ссылка, в неё и из неё ничего не переносится"));
}

bool remove_robustly(const HeldEntry& entry) {
  for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
    if (is_gone(remove_once(entry))) return true;
    if (attempt < kRemoveAttempts) clock().sleep_for(kRemovePause);
  }
  return false;
}

bool remove_robustly(const fs::path& path) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  auto folder = platform::open_folder(parent);
  if (!folder) {
    if (folder.error().is_missing()) return true;
    platform::File none;
    return remove_robustly(HeldEntry{none, path.filename().native(), path});
  }
  return remove_robustly(HeldEntry{*folder, path.filename().native(), path});
}

bool quarantine_file(const platform::File& game, const HeldEntry& entry) {
  if (!anticheat_tuning().quarantine_packs) return remove_robustly(entry);
  if (entry.name.empty()) return remove_robustly(entry);
  auto quarantine = open_quarantine(game);
  if (!quarantine) return remove_robustly(entry);
  if (!move_into(*quarantine, entry)) return remove_robustly(entry);
  log::warn(kAnticheatTarget, cat("[AntiCheat] ", text::from_utf8_lossy(entry.name), " убран в ", kQuarantineFolder));
  return true;
}

bool quarantine_file(const fs::path& game_dir, const fs::path& path) {
  auto below = open_below_game(game_dir, path);
  if (!below) return false;
  return quarantine_file(below->game, HeldEntry{below->folder, below->name, path});
}

bool return_from_quarantine(const platform::File& quarantine, const platform::File& resourcepacks, const std::string& name) {
  if (name.empty()) return false;
  return !platform::rename_no_replace_at(quarantine, name, resourcepacks, name);
}

bool return_from_quarantine(const fs::path& game_dir, const fs::path& path) {
  auto game = platform::open_folder(game_dir);
  if (!game) return false;
  GameSubfolder quarantine = open_game_subfolder(*game, kQuarantineFolder);
  GameSubfolder packs = open_game_subfolder(*game, kResourcePacksFolder);
  if (!quarantine.folder || !packs.folder) return false;
  return return_from_quarantine(*quarantine.folder, *packs.folder, path.filename().native());
}

void set_removal_hook_for_tests(RemovalHook hook) {
  std::lock_guard lock(hook_mutex());
  removal_hook() = std::move(hook);
}

}  // namespace tarvelin::minecraft
