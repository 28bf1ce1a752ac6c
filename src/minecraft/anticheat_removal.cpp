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
#include "utils/hash.hpp"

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

std::error_code remove_once(const fs::path& path) {
  RemovalHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = removal_hook();
  }
  return hook ? hook(path) : platform::remove_entry(path);
}

bool is_gone(const std::error_code& ec) { return !ec || ec == std::errc::no_such_file_or_directory; }

// Whether `copy` holds the same tree as `original`: the same kinds, link targets, and for
// every file the same size and SHA-256.
bool same_content(const fs::path& original, const fs::path& copy) {
  auto a = platform::entry_status(original);
  auto b = platform::entry_status(copy);
  if (!a || !b || a->kind != b->kind) return false;
  switch (a->kind) {
    case platform::EntryKind::link: {
      std::error_code ea, eb;
      auto ta = fs::read_symlink(original, ea);
      auto tb = fs::read_symlink(copy, eb);
      return !ea && !eb && ta == tb;
    }
    case platform::EntryKind::file: {
      if (a->size != b->size) return false;
      auto da = utils::sha256_file(original);
      auto db = utils::sha256_file(copy);
      return da && db && *da == *db;
    }
    case platform::EntryKind::folder: {
      auto names_a = platform::list_folder(original);
      auto names_b = platform::list_folder(copy);
      if (!names_a || !names_b || *names_a != *names_b) return false;
      for (const auto& name : *names_a) {
        if (!same_content(original / name, copy / name)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// Copies `from` to `to` on another file system, checks the copy, then removes `from`. On any
// failure the copy is removed again and `from` stays as it was.
std::error_code move_by_copy(const fs::path& from, const fs::path& to) {
  if (auto ec = platform::copy_entry(from, to)) {
    if (ec != std::errc::file_exists) (void)platform::remove_entry(to);
    return ec;
  }
  if (!same_content(from, to)) {
    (void)platform::remove_entry(to);
    return std::make_error_code(std::errc::io_error);
  }
  if (!remove_robustly(from)) {
    (void)platform::remove_entry(to);
    return std::make_error_code(std::errc::device_or_resource_busy);
  }
  return {};
}

std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
  auto ec = platform::rename_no_replace(from, to);
  if (ec == std::errc::cross_device_link) return move_by_copy(from, to);
  return ec;
}

// Moves `path` into the quarantine folder `folder` under its own name or the first free
// counter name; the name it got, or nothing when it could not be moved.
std::optional<std::string> move_into(const fs::path& folder, const fs::path& path) {
  const std::string name = path.filename().native();
  for (int counter = 0; counter <= kMaxCounter; ++counter) {
    std::string target = counter == 0 ? name : cat(counter, ".", name);
    auto ec = move_no_replace(path, folder / target);
    if (!ec) return target;
    if (ec != std::errc::file_exists) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool remove_robustly(const fs::path& path) {
  for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
    if (is_gone(remove_once(path))) return true;
    if (attempt < kRemoveAttempts) clock().sleep_for(kRemovePause);
  }
  return false;
}

bool quarantine_file(const fs::path& game_dir, const fs::path& path) {
  if (!anticheat_tuning().quarantine_packs) return remove_robustly(path);
  if (path.filename().empty()) return remove_robustly(path);
  const fs::path folder = game_dir / kQuarantineFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return remove_robustly(path);
  if (!move_into(folder, path)) return false;
  log::warn(kAnticheatTarget, cat("[AntiCheat] ", text::path_text(path.filename()), " убран в ", kQuarantineFolder));
  return true;
}

bool return_from_quarantine(const fs::path& game_dir, const fs::path& path) {
  if (path.filename().empty()) return false;
  return !move_no_replace(path, game_dir / kResourcePacksFolder / path.filename());
}

void set_removal_hook_for_tests(RemovalHook hook) {
  std::lock_guard lock(hook_mutex());
  removal_hook() = std::move(hook);
}

}  // namespace tarvelin::minecraft
