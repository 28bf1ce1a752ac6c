/*
 * Brings the game folder in line with an index by acting on the plan that verify_files returns.
 * sync_game_files runs its phases in a fixed order (compare, archives, loose files, stale removal,
 * hash cache write), and a failure that is returned skips the phases after it. One SyncProgress
 * and one download client serve both download phases, while the archive state is saved after each
 * archive. A stale path passes checked_stale_path and open_stale_folder before remove_one_stale
 * touches it; one that fails either check is logged and skipped.
 */
#include "minecraft/sync.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/uitext.hpp"
#include "launcher/launch_status.hpp"
#include "minecraft/download.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/pack_archive.hpp"
#include "platform/file_entries.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kRemoveAttempts = 3;

std::string megabytes_text(std::uint64_t bytes) {
  char buffer[64];
  // Divides by 1024 * 1024, so 1572864 bytes read "1.5".
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buffer;
}

std::string after_last_slash(const std::string& key) {
  auto slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

std::string slashed(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

std::uint64_t unix_seconds() {
  auto since = clock().wall_now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A wall clock set before 1970 gives a negative count, which would wrap to a huge unsigned
  // number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The stale path with its folders checked: none of them may lead outside the game folder
// through a link. The last component is used as it is (it is never followed).
Result<fs::path> checked_stale_path(const fs::path& game_dir, const fs::path& path) {
  fs::path relative = path.lexically_relative(game_dir);
  std::string key = relative.generic_string();
  // For the game folder "/g", "/g/mods/a.jar" becomes "mods/a.jar" and passes, while "/x/a.jar"
  // becomes "../x/a.jar" and is refused. A path ending in a slash has no file name to remove and
  // is refused as well.
  if (relative.empty() || key.empty() || key.starts_with("..") || !relative.has_filename())
    return fail(cat("вне папки игры: ", path.string()));
  fs::path parent = relative.parent_path();
  if (parent.empty()) return game_dir / relative.filename();
  auto folder = safe_game_path(game_dir, parent.generic_string());
  if (!folder) return fail(folder.error());
  return *folder / relative.filename();
}

// The folder holding a checked stale path, opened once and then confirmed by its own parents to
// be the game folder or below it, so that a folder swapped for a link after the check leads
// neither the removal nor the rename aside anywhere else.
std::optional<platform::File> open_stale_folder(const platform::File& game, const fs::path& folder) {
  auto opened = platform::open_folder(folder);
  if (!opened || !platform::folder_lies_within(*opened, game)) return std::nullopt;
  // The caller takes over the open folder and keeps it for every removal attempt and the rename,
  // so all of them act in the folder that was confirmed.
  return std::move(*opened);
}

// Stops the run only for a stale mod that can be neither removed nor set aside.
Status remove_one_stale(const fs::path& game_dir, const platform::File& game, const fs::path& listed,
                        const SyncHooks& hooks) {
  auto path = checked_stale_path(game_dir, listed);
  if (!path) {
    log::warn(kSyncTarget, cat("[Sync] Устаревший путь пропущен: ", listed.string(), ": ", path.error()));
    return {};
  }
  auto folder = open_stale_folder(game, path->parent_path());
  if (!folder) {
    log::warn(kSyncTarget, cat("[Sync] Устаревший путь пропущен: ", listed.string(), ": папка вне папки игры"));
    return {};
  }
  const std::string entry = path->filename().native();
  auto remove = [&]() -> std::error_code {
    // A hook receives the whole path; the default works by entry name inside the open folder and
    // does not walk the path again.
    return hooks.remove ? hooks.remove(*path) : platform::remove_entry_at(*folder, entry);
  };
  std::string shown = path->filename().string();
  for (int attempt = 1; attempt <= kRemoveAttempts; ++attempt) {
    std::error_code ec = remove();
    // An entry that is already gone counts as removed.
    if (!ec || ec == std::errc::no_such_file_or_directory) return {};
    log::debug(kSyncTarget, cat("[Sync] Попытка ", attempt, " удалить ", text::from_utf8_lossy(shown), " не удалась: ",
                                ec.message()));
    // There is no pause after the last attempt, so a busy file costs two pauses, 800 ms, before
    // the rename is tried.
    if (attempt < kRemoveAttempts) clock().sleep_for(400ms);
  }

  std::string name = text::is_valid_utf8(shown) ? shown : "stale";
  // "a.jar" becomes, for example, "a.jar.1700000000.tmp". The ".tmp" ending matters: the stale
  // walk in sync_plan.cpp takes such a file as a leftover even where the index or the user-owned
  // rules would keep it.
  const std::string aside_name = cat(name, ".", unix_seconds(), ".tmp");
  fs::path aside = path->parent_path() / aside_name;
  std::error_code ec = hooks.rename ? hooks.rename(*path, aside) : platform::rename_entry_at(*folder, entry, aside_name);
  if (!ec) {
    log::info(kSyncTarget, cat("[Sync] ", name, " занят, отложен до следующего запуска"));
    return {};
  }
  // Outside a mods folder a file that stays is tolerated, and the run goes on without a failure.
  if (slashed(text::from_utf8_lossy(path->string())).find("/mods/") == std::string::npos) return {};
  std::string mod = text::is_valid_utf8(shown) ? shown : "мод";
  log::warn(kSyncTarget, cat("[Sync] Устаревший мод занят и не удаляется: ", mod));
  return fail(cat("Файл сборки ", mod,
                  " занят другой программой и не может быть обновлён. Закройте игру, лаунчер-обновлятор или "
                  "антивирусную проверку и повторите запуск."));
}

// The names an unpack into `target` wrote, made relative to the game folder.
std::vector<std::string> game_folder_names(const fs::path& game_dir, const fs::path& target,
                                           std::vector<std::string> names) {
  std::string prefix = target.lexically_relative(game_dir).generic_string();
  // The target is the game folder itself, so the names are already relative to it. Otherwise, with
  // the target "/g/config", "a.txt" becomes "config/a.txt", the form in which the stale walk looks
  // names up.
  if (prefix.empty() || prefix == ".") return names;
  prefix += '/';
  for (auto& name : names) name.insert(0, prefix);
  return names;
}

Status sync_archives(const fs::path& game_dir, const IndexV3& index, const SyncPlan& plan,
                     const std::shared_ptr<SyncProgress>& progress, const http::Client& client) {
  ArchiveState state = load_archive_state(game_dir);
  for (const auto& key : plan.archives) {
    auto found = index.archives.find(key);
    if (found == index.archives.end()) continue;  // the plan only names archives of the index
    const ArchiveMetaV3& meta = found->second;
    std::string name = after_last_slash(key);
    std::string url = index.base_url + key;

    std::string status = cat("Загрузка архива ", name);
    progress->set_status(status);
    set_current_file(*progress, name);
    emit_sync_progress(*progress, status);

    fs::path temp = game_dir / cat(".dl_", name);
    if (auto got = download_verified_file(url, temp, meta.sha256, meta.size, progress.get(), client); !got)
      return got;

    auto target = archive_destination(game_dir, meta.extract_to);
    if (!target) return fail(target.error());
    emit_sync_progress(*progress, cat("Распаковка ", name));
    Status unpacked;
    std::vector<std::string> written;
    try {
      unpacked = extract_archive_job(temp, *target, &written);
    } catch (const std::exception& e) {
      return fail(cat("Spawn распаковки: ", e.what()));
    }
    if (!unpacked) return unpacked;

    std::error_code ignored;
    fs::remove(temp, ignored);
    // Recorded only after a complete unpack, since verify_files skips an archive whose recorded
    // digest matches the index. Saving inside the loop means that a failure in a later archive
    // does not cause this one to be fetched again.
    state[key] = meta.sha256;
    state.extracted[key] = game_folder_names(game_dir, *target, std::move(written));
    save_archive_state(game_dir, state);
  }
  return {};
}

}  // namespace

std::error_code remove_stale_path(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  // Tested before `ec`, because a missing path may set the error code as well and must still count
  // as success.
  if (status.type() == fs::file_type::not_found) return {};
  if (ec) return ec;
  if (fs::is_directory(status)) {
    fs::remove_all(path, ec);  // does not follow links inside the tree
    return ec;
  }
  fs::remove(path, ec);  // a link is removed as a link
  return ec;
}

Status sync_game_files(const fs::path& game_dir, const IndexV3& index, const SyncHooks& hooks) {
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return fail(cat("mkdir game_dir: ", ec.message()));

  emit_launch_progress(ui_text("launch.sync_compare"), 56);

  SharedHashCache cache;
  load_shared_hash_cache(game_dir, cache);
  SyncPlan plan = verify_files(game_dir, index, cache, hooks.counters);
  log::info(kSyncTarget, cat("V3 delta-sync: ", plan.to_download.size(), " скачать, ", plan.to_delete.size(),
                             " удалить, ", plan.archives.size(), " архивов, ", megabytes_text(plan.total_bytes),
                             " MB"));

  auto client = utils::build_download_client();
  // Nothing has been downloaded or removed yet when this fails.
  if (!client) return fail(client.error());
  // The plan's total counts archives and loose files together, so one progress object spans both
  // phases.
  auto progress = std::make_shared<SyncProgress>(plan.total_bytes);

  if (auto archives = sync_archives(game_dir, index, plan, progress, *client); !archives) return archives;

  progress->set_status("Загрузка файлов...");
  std::vector<FileDownload> files;
  files.reserve(plan.to_download.size());
  for (const auto& key : plan.to_download) {
    auto meta = index.files.find(key);
    if (meta == index.files.end()) continue;
    files.push_back({key, index.base_url + key, meta->second.sha256, meta->second.size});
  }
  if (!files.empty()) {
    // Results are examined only after download_files has returned; the first failure ends the run
    // before any stale file is removed.
    for (auto& result : download_files(files, game_dir, progress, *client, &cache))
      if (!result) return result;
  }

  if (!plan.to_delete.empty()) {
    emit_sync_progress(*progress, "Очистка устаревших файлов...");
    // A folder that cannot be opened costs only the cleanup: the warning is logged and the run
    // still succeeds.
    if (auto game = platform::open_folder(game_dir)) {
      for (const auto& path : plan.to_delete)
        if (auto removed = remove_one_stale(game_dir, *game, path, hooks); !removed) return removed;
    } else {
      log::warn(kSyncTarget, cat("[Sync] Устаревшие файлы не удаляются: ", game.error().text()));
    }
  }

  // Early returns above skip this write, so digests gathered by a failed run are not stored here.
  save_changed_hash_cache(game_dir, cache);
  return {};
}

}  // namespace tarvelin::minecraft
