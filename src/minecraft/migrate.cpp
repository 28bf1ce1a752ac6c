#include "minecraft/migrate.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "core/blocking.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/uitext.hpp"
#include "launcher/launch_status.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/pack_archive.hpp"
#include "minecraft/parallel.hpp"
#include "minecraft/paths.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyJavaFolder = "runtime/java";
constexpr std::array<std::string_view, 4> kLegacyJavaFiles = {"java.zip", "java.tar.gz", "java.zip.part",
                                                               "java.tar.gz.part"};

// Removes a top-level file by name; a link goes as a link, and a folder is never touched.
void unlink_quietly(const fs::path& path) { (void)platform::remove_file(path); }

// Step 2: unpacks and deletes each legacy archive; only a job that cannot complete stops it.
Status unpack_legacy_archives(const fs::path& game_dir, const MigrationHooks& hooks) {
  for (std::string_view name : LEGACY_ARCHIVES) {
    fs::path archive = game_dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec)) continue;

    emit_launch_progress(cat("Распаковка легаси-архива ", name, "..."), 42);
    Status unpacked;
    auto job = runtime::run_blocking_job([&] {
      unpacked = hooks.extract ? hooks.extract(archive, game_dir) : extract_archive_job(archive, game_dir);
    });
    if (!job) return fail(cat("Spawn распаковки: ", job.error()));

    if (unpacked) {
      unlink_quietly(archive);
      log::info(kMigrateTarget, cat("Легаси-архив ", name, " распакован и удалён"));
    } else {
      log::warn(kMigrateTarget, cat("Легаси-архив ", name, " повреждён (", unpacked.error(), "), удаляем"));
      unlink_quietly(archive);
    }
  }
  return {};
}

// Step 3: the earlier launcher's leftovers at the top level. Only entries that are files are
// deleted, each by unlinking its own name.
void remove_leftovers(const fs::path& game_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(game_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());

  for (const auto& raw : names) {
    std::string name = text::from_utf8_lossy(raw);
    if (is_user_owned_path(name)) continue;
    if (!is_legacy_file(name)) continue;
    fs::path path = game_dir / raw;
    std::error_code kind;
    if (!fs::is_regular_file(path, kind)) continue;
    log::info(kMigrateTarget, cat("Миграция: удаление легаси-файла ", name));
    unlink_quietly(path);
  }
}

// Step 4: the earlier Java folder, only when the way to it stays inside the game folder.
void remove_legacy_java(const fs::path& game_dir) {
  auto folder = safe_game_path(game_dir, kLegacyJavaFolder);
  if (!folder) return;
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return;

  emit_launch_progress(ui_text("launch.migrate_java"), 44);
  std::error_code removed;
  // remove_all never follows links: a link found in the tree (or at the folder itself) goes as
  // a link, its target stays.
  auto job = runtime::run_blocking_job([&] { fs::remove_all(*folder, removed); });
  if (job && !removed) log::info(kMigrateTarget, "Старый runtime/java удалён");
}

// Index files per path-check batch of the hash step.
constexpr std::size_t kHashBatch = 256;

// Step 5: the SHA-256 of every index file already on disk, into the hash cache. Files are
// checked in parallel batches on the blocking pool (the caller takes part); the cache and the
// count come out as a one-by-one walk gives them.
void build_hash_table(const fs::path& game_dir, const IndexV3& index, CheckCounters* counters) {
  emit_launch_progress(ui_text("launch.migrate_hashes"), 46);
  SharedHashCache cache;
  cache.cache = load_hash_cache(game_dir);

  std::vector<std::string> keys;
  keys.reserve(index.files.size());
  for (const auto& [key, meta] : index.files) {
    std::string rel = slash_form(key);
    if (!is_user_owned_path(rel)) keys.push_back(std::move(rel));
  }
  std::atomic<std::size_t> counted{0};
  run_parallel((keys.size() + kHashBatch - 1) / kHashBatch, [&](std::size_t batch) {
    GamePathChecker checker(game_dir);
    std::size_t end = std::min(keys.size(), (batch + 1) * kHashBatch);
    for (std::size_t i = batch * kHashBatch; i < end; ++i) {
      PathInfo info;
      auto path = checker.resolve(keys[i], &info);
      if (!path || !info.is_file) continue;  // refused keys are never read
      (void)checked_file_digest(*path, keys[i], info, cache, counters);
      counted.fetch_add(1);
    }
  });
  save_hash_cache(game_dir, cache.cache);
  log::info(kMigrateTarget, cat("Локальная таблица SHA-256 построена: ", counted.load(), " файлов"));
}

const ArchiveMarker* marker_of(std::string_view name) {
  for (const auto& marker : ARCHIVE_MARKERS)
    if (marker.archive == name) return &marker;
  return nullptr;
}

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  auto type = fs::symlink_status(path, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Step 6: pack archives whose content a v2 folder already holds are recorded as unpacked.
void seed_archive_state(const fs::path& game_dir, const IndexV3& index) {
  ArchiveState state = load_archive_state(game_dir);
  for (const auto& [key, archive] : index.archives) {
    if (state.contains(key)) continue;
    auto slash = key.rfind('/');
    const ArchiveMarker* marker = marker_of(slash == std::string::npos ? key : std::string_view(key).substr(slash + 1));
    if (!marker) continue;
    bool in_place = std::all_of(marker->paths.begin(), marker->paths.end(), [&](std::string_view rel) {
      return rel.empty() || entry_exists(game_dir / rel);
    });
    if (!in_place) continue;
    log::info(kMigrateTarget, cat("Миграция: архив ", key, " уже распакован, пропускаем загрузку"));
    state[key] = archive.sha256;
  }
  save_archive_state(game_dir, state);
}

}  // namespace

bool is_migrated(const fs::path& game_dir) {
  std::error_code ec;
  return fs::is_regular_file(game_dir / kMigratedMarker, ec);
}

bool needs_migration(const fs::path& game_dir) {
  if (is_migrated(game_dir)) return false;
  for (std::string_view folder : {"mods", "versions", "assets"}) {
    std::error_code ec;
    if (fs::is_directory(game_dir / folder, ec)) return true;
  }
  return false;
}

bool is_legacy_file(std::string_view name) {
  if (name.size() >= 5 && name.starts_with(".tmp_")) return true;
  return std::find(kLegacyJavaFiles.begin(), kLegacyJavaFiles.end(), name) != kLegacyJavaFiles.end();
}

void mark_migrated(const fs::path& game_dir) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().wall_now().time_since_epoch()).count();
  if (seconds < 0) seconds = 0;
  (void)files::write_file_direct(game_dir / kMigratedMarker, cat("v3.0.0\nmigrated_at=", seconds, "\n"));
}

bool move_mod_data(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return false;
  // Anything at the target, a dangling link included, or a target that cannot be looked at.
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return false;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);

  std::error_code renamed;
  fs::rename(source, target, renamed);
  if (renamed) {
    log::warn(kMigrateTarget, cat("Не удалось перенести ", text::path_text(source), ": ", files::os_error_text(renamed.value())));
    return false;
  }
  log::info(kMigrateTarget, cat("Перенос данных мода: ", text::path_text(source), " -> ", text::path_text(target)));
  return true;
}

Status run_migration(const fs::path& game_dir, const IndexV3& index, const MigrationHooks& hooks) {
  emit_launch_progress(ui_text("launch.migrate"), 40);
  log::info(kMigrateTarget, cat("Запуск миграции v2 -> v3 в ", text::path_text(game_dir)));

  if (auto unpacked = unpack_legacy_archives(game_dir, hooks); !unpacked) return unpacked;
  remove_leftovers(game_dir);
  remove_legacy_java(game_dir);
  build_hash_table(game_dir, index, hooks.counters);
  seed_archive_state(game_dir, index);

  emit_launch_progress(ui_text("launch.migrate_done"), 50);
  return {};
}

}  // namespace tarvelin::minecraft
