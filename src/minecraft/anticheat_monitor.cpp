#include "minecraft/anticheat_monitor.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_processes.hpp"
#include "minecraft/anticheat_removal.hpp"
#include "minecraft/anticheat_violation.hpp"
#include "minecraft/game_process.hpp"
#include "minecraft/whitelist.hpp"
#include "platform/file_entries.hpp"
#include "utils/digest_memo.hpp"
#include "utils/hash.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProcessReason = "Запущен запрещенный процесс/инжектор во время игры";
constexpr std::string_view kRemovedReason = "Обнаружен сторонний модификатор/ресурспак во время игры";
constexpr std::string_view kStuckReason = "Сторонний файл заблокирован системой и не может быть удален";
constexpr std::string_view kLockReason = "Подмена защищённого файла подключения";

// One entry of a watched folder as a cycle sees it: looked up once, its keys worked out once.
struct Entry {
  std::string raw;   // the name's bytes
  bool valid_name = false;
  std::string rel;   // folder + "/" + the name, lossily for a name that is not valid UTF-8
  EntryKeys keys;    // what the index is asked by; empty for such a name
  std::string bytes_key;  // for such a name: its own bytes, so two of them never share a count
  std::optional<platform::EntryStatus> status;  // what the entry leads to; none when that failed

  // Counts and sizes are kept under it.
  const std::string& key() const { return valid_name ? keys.key : bytes_key; }
  // Empty when the name is not valid UTF-8.
  std::string_view name() const { return valid_name ? std::string_view(raw) : std::string_view(); }
};

bool skipped_by_key(std::string_view key) {
  const std::string_view last = last_path_part(key);
  return last == "alltheleaks" || last == "alltheleaks.jar" || key.ends_with(".tmp");
}

std::optional<ExpectedFile> expected_file(const std::string& key) {
  return ANTICHEAT_INDEX.visit([&](const AnticheatIndex* index) -> std::optional<ExpectedFile> {
    if (!index) return std::nullopt;
    auto hit = index->expected_files.find(key);
    if (hit == index->expected_files.end()) return std::nullopt;
    return hit->second;
  });
}

std::optional<std::uint64_t> size_of(const fs::path& path) {
  auto status = platform::entry_status(path, true);
  if (!status) return std::nullopt;
  return status->size;
}

// The lock mod is read afresh every time: it is the one file whose replacement must never be
// missed, and it is small.
Result<std::string> digest_for_check(const std::string& key, const fs::path& path) {
  return key == kLockModKey ? utils::sha256_file(path) : utils::sha256_file_remembered(path);
}

// The open folder's entries in listing order, each looked up once relative to it.
std::vector<Entry> entries_of(const std::string& folder, const platform::File& opened) {
  std::vector<Entry> entries;
  auto listed = platform::list_folder(opened);
  if (!listed) return entries;
  for (auto& item : *listed) {
    Entry e;
    e.valid_name = text::is_valid_utf8(item.name);
    if (e.valid_name && is_skipped_name(item.name)) continue;
    e.rel = cat(folder, "/", e.valid_name ? item.name : text::from_utf8_lossy(item.name));
    if (skipped_by_key(normalize_rel_path(e.rel))) continue;
    if (e.valid_name) {
      e.keys = entry_keys(e.rel, item.name);
    } else {
      e.bytes_key = cat(std::string_view("\0", 1), folder, "/", item.name);
    }
    if (auto status = platform::entry_status_at(opened, item.name, true)) e.status = *status;
    e.raw = std::move(item.name);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

struct AnticheatMonitor::FolderFinding {
  std::string file;
  std::string reason;
};

AnticheatMonitor::AnticheatMonitor(std::string player, fs::path game_dir)
    : player_(std::move(player)), game_dir_(std::move(game_dir)), grace_start_(clock().now()) {}

bool AnticheatMonitor::size_verified(const std::string& key, std::uint64_t size) const {
  auto seen = verified_sizes_.find(key);
  return seen != verified_sizes_.end() && seen->second == size;
}

void AnticheatMonitor::content_check(const std::string& key, const std::string& rel, const fs::path& path,
                                     std::uint64_t size, bool grace_over, std::optional<FolderFinding>& finding) {
  auto expected = expected_file(key);
  if (expected && expected->sha256.size() == 64) {
    std::optional<bool> matches;
    if (auto again = size_of(path)) {
      if (*again != expected->size) {
        matches = false;
      } else if (auto digest = digest_for_check(key, path)) {
        matches = text::to_lower(*digest) == text::to_lower(expected->sha256);
      }
    }
    if (matches == false) {
      if (key == kLockModKey && grace_over) {
        finding = FolderFinding{text::path_text(path.filename()), std::string(kLockReason)};
        return;
      }
      log::warn(kAnticheatTarget, cat("[AntiCheat] ", rel, " не совпадает со сборкой, будет восстановлен при следующем запуске"));
    }
  }
  verified_sizes_[key] = size;
}

std::optional<AnticheatMonitor::FolderFinding> AnticheatMonitor::check_folder(const AnticheatTuning& tuning,
                                                                              const std::string& folder, bool grace_over) {
  const fs::path dir = game_dir_ / folder;
  // The folder is opened from the game folder without following a link, and every entry is
  // acted on relative to it: a linked folder, or one swapped for a link, leads nowhere outside.
  auto game = platform::open_folder(game_dir_);
  if (!game) return std::nullopt;
  GameSubfolder opened = open_game_subfolder(*game, folder);
  if (opened.is_link && linked_warned_.insert(folder).second) warn_linked_folder(folder);
  if (!opened.folder) return std::nullopt;
  const std::vector<Entry> entries = entries_of(folder, *opened.folder);

  // The digests this pass will need, computed in parallel before the entries are taken in order.
  std::vector<fs::path> to_hash;
  for (const auto& e : entries) {
    if (!is_index_member(e.keys)) {
      if (!e.status || e.status->kind != platform::EntryKind::folder) to_hash.push_back(dir / e.raw);
      continue;
    }
    if (e.key() == kLockModKey || !e.status || size_verified(e.key(), e.status->size)) continue;
    auto expected = expected_file(e.key());
    if (!expected || e.status->size != expected->size) continue;
    to_hash.push_back(dir / e.raw);
  }
  remember_digests(to_hash);

  for (const auto& e : entries) {
    // Members are answered without a path; the rest are judged by their content.
    const FileVerdict verdict =
        is_index_member(e.keys)
            ? FileVerdict::Allowed
            : check_whitelisted_entry(e.keys, e.name(), dir / e.raw, e.status ? std::optional(e.status->kind) : std::nullopt);
    switch (verdict) {
      case FileVerdict::Unreadable:
        break;
      case FileVerdict::Allowed: {
        strike_counts_.erase(e.key());
        if (!e.status || size_verified(e.key(), e.status->size)) break;
        std::optional<FolderFinding> finding;
        content_check(e.key(), e.rel, dir / e.raw, e.status->size, grace_over, finding);
        if (finding) return finding;
        break;
      }
      case FileVerdict::Unauthorized: {
        const std::uint32_t count = ++strike_counts_[e.key()];
        if (ANTICHEAT_ENFORCING.load() && grace_over && count >= anticheat_tuning().strikes) {
          const fs::path path = dir / e.raw;
          const std::string shown = text::path_text(path.filename());
          log::error(kAnticheatTarget, cat("[AntiCheat] Вредоносный файл в ", folder, ": ", shown));
          const HeldEntry held{*opened.folder, e.raw, path};
          const bool gone = folder == "mods" ? remove_robustly(held) : quarantine_file(*game, held);
          verified_sizes_.erase(e.key());
          strike_counts_.erase(e.key());
          return FolderFinding{shown, std::string(gone ? kRemovedReason : kStuckReason)};
        }
        log::warn(kAnticheatTarget, cat("[AntiCheat] Незнакомый файл ", e.rel, " (", count, "/", tuning.strikes, "), мер пока нет"));
        break;
      }
    }
  }
  return std::nullopt;
}

asio::awaitable<void> AnticheatMonitor::cycle(const AnticheatTuning& tuning) {
  const std::uint32_t pid = GAME_PID.load();
  if (pid == 0) {
    last_pid_ = 0;
    strike_counts_.clear();
    co_return;
  }
  if (pid != last_pid_) {
    last_pid_ = pid;
    grace_start_ = clock().now();
    strike_counts_.clear();
    reported_.clear();
    verified_sizes_.clear();
    linked_warned_.clear();
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock().now() - grace_start_).count();
  const bool grace_over = elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= tuning.grace_secs;
  if (!tuning.enabled || is_bypass_nickname(player_)) co_return;

  if (tuning.process_scan) {
    auto forbidden = co_await runtime::blocking([] { return find_forbidden_process(); });
    if (forbidden) {
      const std::string key = cat("proc:", *forbidden);
      const std::uint32_t count = ++strike_counts_[key];
      if (count < tuning.strikes) {
        log::warn(kAnticheatTarget, cat("[AntiCheat] Подозрительный процесс ", *forbidden, " (", count, "/", tuning.strikes, "), ждём подтверждения"));
      } else if (reported_.insert(key).second) {
        log::error(kAnticheatTarget, cat("[AntiCheat] Обнаружен чит-процесс во время игры: ", *forbidden));
        (void)co_await handle_violation(player_, *forbidden, std::string(kProcessReason), pid);
      }
      co_return;
    }
  }

  if (!tuning.runtime_check) co_return;
  for (const auto& folder : tuning.watch_dirs) {
    // Captured by reference only: g++ 12 mishandles by-value captures of class type here.
    auto finding = co_await runtime::blocking([&] { return check_folder(tuning, folder, grace_over); });
    if (finding) (void)co_await handle_violation(player_, finding->file, finding->reason, pid);
  }
}

asio::awaitable<void> run_anticheat_monitor(std::string player, fs::path game_dir, std::shared_ptr<std::atomic<bool>> keep_running) {
  AnticheatMonitor monitor(std::move(player), std::move(game_dir));
  for (;;) {
    const AnticheatTuning tuning = anticheat_tuning();
    const std::chrono::seconds pause(tuning.interval_secs);
    co_await runtime::blocking([pause] { clock().sleep_for(pause); });
    if (keep_running && !keep_running->load()) co_return;
    co_await monitor.cycle(tuning);
  }
}

namespace {
std::atomic<std::size_t> g_monitors_started{0};
}  // namespace

std::size_t anticheat_monitors_started() { return g_monitors_started.load(); }

void start_anticheat_monitor(std::string player, fs::path game_dir) {
  g_monitors_started.fetch_add(1);
  runtime::co_spawn_detached([player = std::move(player), game_dir = std::move(game_dir)]() mutable {
    return run_anticheat_monitor(std::move(player), std::move(game_dir));
  });
}

}  // namespace tarvelin::minecraft
