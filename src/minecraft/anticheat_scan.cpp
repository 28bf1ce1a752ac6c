#include "minecraft/anticheat_scan.hpp"

#include <algorithm>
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
#include "minecraft/whitelist.hpp"
#include "platform/file_entries.hpp"
#include "utils/digest_memo.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProcessReason = "Запущен запрещенный процесс/инжектор";
constexpr std::string_view kStuckPackReason = "Неавторизованный ресурспак занят другой программой и не может быть убран";
constexpr std::string_view kPackFolders[] = {"resourcepacks", "texturepacks"};

// An entry of a folder as a scan takes it: listed once, its keys worked out once.
struct ScannedEntry {
  std::string raw;  // the name's bytes
  bool valid_name = false;
  // What the entry leads to: the listing's kind, a link's target looked up; none when that
  // look-up failed.
  std::optional<platform::EntryKind> target_kind;

  // Empty when the name is not valid UTF-8.
  std::string_view name() const { return valid_name ? std::string_view(raw) : std::string_view(); }
};

// The open folder's entries in listing order; with `judged`, hidden ones and "README.txt" left
// out.
std::vector<ScannedEntry> scanned_entries(const platform::File& folder, bool judged) {
  std::vector<ScannedEntry> entries;
  auto listed = platform::list_folder(folder);
  if (!listed) return entries;
  for (auto& item : *listed) {
    const bool valid_name = text::is_valid_utf8(item.name);
    if (judged && valid_name && is_skipped_name(item.name)) continue;
    std::optional<platform::EntryKind> kind;
    if (item.kind != platform::EntryKind::link) {
      kind = item.kind;
    } else if (auto target = platform::entry_status_at(folder, item.name, true)) {
      kind = target->kind;
    }
    entries.push_back({std::move(item.name), valid_name, kind});
  }
  return entries;
}

// Step 6: packs in quarantine that the whitelist allows by now go back to "resourcepacks",
// unless that name is taken there. Every failure leaves the entry where it is; a linked
// quarantine or pack folder is neither emptied nor filled.
void return_allowed_packs(const fs::path& game_dir, const platform::File& game) {
  GameSubfolder quarantine = open_game_subfolder(game, kQuarantineFolder);
  if (quarantine.is_link) warn_linked_quarantine();
  if (!quarantine.folder) return;
  const fs::path shown = game_dir / kQuarantineFolder;
  std::vector<std::string> names;
  std::vector<fs::path> files;
  for (auto& entry : scanned_entries(*quarantine.folder, false)) {
    if (!entry.target_kind || *entry.target_kind == platform::EntryKind::folder) continue;
    files.push_back(shown / entry.raw);
    names.push_back(std::move(entry.raw));
  }
  if (files.empty()) return;
  GameSubfolder packs = open_game_subfolder(game, kResourcePacksFolder);
  if (!packs.folder) return;
  remember_digests(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto digest = utils::sha256_file_remembered(files[i]);
    if (!digest || !is_allowed_pack_digest(*digest)) continue;
    if (!return_from_quarantine(*quarantine.folder, *packs.folder, names[i])) continue;
    log::info(kAnticheatTarget, cat("[AntiCheat] ", text::from_utf8_lossy(names[i]), " разрешён вайтлистом и возвращён"));
  }
}

// A foreign pack that stayed in its folder: its name for the report.
struct StuckPack {
  std::string name;
  std::size_t next = 0;  // where judging goes on in observe mode
};

// One pack folder's entries with their keys, and the digests its judging will need computed
// in parallel beforehand.
struct PackFolder {
  std::vector<ScannedEntry> entries;
  std::vector<EntryKeys> keys;
};

PackFolder read_pack_folder(const platform::File& opened, const fs::path& dir, std::string_view folder) {
  PackFolder pack{scanned_entries(opened, true), {}};
  pack.keys.reserve(pack.entries.size());
  std::vector<fs::path> to_hash;
  for (const auto& e : pack.entries) {
    pack.keys.push_back(entry_keys(cat(folder, "/", e.name()), e.name()));
    if (is_index_member(pack.keys.back()) || e.target_kind == platform::EntryKind::folder) continue;
    to_hash.push_back(dir / e.raw);
  }
  remember_digests(to_hash);
  return pack;
}

// Step 7 for one pack folder, from entry `from` on, until a pack cannot be taken out.
std::optional<StuckPack> judge_pack_folder(const fs::path& game_dir, const platform::File& game,
                                           const platform::File& opened, std::string_view folder,
                                           const PackFolder& pack, std::size_t from) {
  const fs::path dir = game_dir / folder;
  for (std::size_t i = from; i < pack.entries.size(); ++i) {
    const ScannedEntry& e = pack.entries[i];
    auto shown = [&] { return cat(folder, "/", text::from_utf8_lossy(e.raw)); };
    // Members are answered without a path; the rest are judged by their content.
    const FileVerdict verdict = is_index_member(pack.keys[i])
                                    ? FileVerdict::Allowed
                                    : check_whitelisted_entry(pack.keys[i], e.name(), dir / e.raw, e.target_kind);
    switch (verdict) {
      case FileVerdict::Allowed:
        // The launcher's files are remembered by the part after the path's last "/" or "\",
        // so a name holding a "\" goes the long way.
        if (e.name().find('\\') == std::string_view::npos) {
          allow_launcher_entry(pack.keys[i]);
        } else {
          allow_launcher_file(cat(folder, "/", e.name()));
        }
        break;
      case FileVerdict::Unreadable:
        log::warn(kAnticheatTarget, cat("[AntiCheat] ", shown(), " не удалось прочитать, пропущен без мер"));
        break;
      case FileVerdict::Unauthorized:
        if (!ANTICHEAT_ENFORCING.load()) {
          log::warn(kAnticheatTarget, cat("[AntiCheat] ", shown(), " незнаком, но индекс сборки неполон, мер нет"));
        } else if (!quarantine_file(game, HeldEntry{opened, e.raw, dir / e.raw})) {
          return StuckPack{text::from_utf8_lossy(e.raw), i + 1};
        }
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<bool> scan_before_launch(fs::path game_dir, const IndexV3& index, std::string player, std::uint32_t pid) {
  rebuild_anticheat_index(index);
  const AnticheatTuning tuning = anticheat_tuning();
  if (!tuning.enabled) co_return true;
  if (is_bypass_nickname(player)) {
    log::info(kAnticheatTarget, cat("[AntiCheat] Ник '", player, "' в подписанном вайтлисте, проверки пропущены"));
    co_return true;
  }

  if (tuning.process_scan) {
    auto forbidden = co_await runtime::blocking([] { return find_forbidden_process(); });
    if (forbidden) {
      log::error(kAnticheatTarget, cat("[AntiCheat] Обнаружен запрещенный процесс: ", *forbidden));
      const bool enforced = co_await handle_violation(player, *forbidden, std::string(kProcessReason), pid);
      co_return !enforced;
    }
  }

  // Everything below is reached from the game folder opened once, never through a link.
  std::optional<platform::File> game;
  co_await runtime::blocking([&] {
    if (auto opened = platform::open_folder(game_dir)) game = std::move(*opened);
  });
  if (!game) co_return true;
  co_await runtime::blocking([&] { return_allowed_packs(game_dir, *game); });

  for (std::string_view folder : kPackFolders) {
    if (std::find(tuning.watch_dirs.begin(), tuning.watch_dirs.end(), folder) == tuning.watch_dirs.end()) continue;
    const fs::path dir = game_dir / folder;
    std::optional<platform::File> opened;
    co_await runtime::blocking([&] {
      GameSubfolder sub = open_game_subfolder(*game, folder);
      if (sub.is_link) warn_linked_folder(folder);
      opened = std::move(sub.folder);
    });
    if (!opened) continue;
    // Captured by reference only: g++ 12 mishandles by-value captures of class type here.
    const PackFolder pack = co_await runtime::blocking([&dir, &opened, folder] { return read_pack_folder(*opened, dir, folder); });
    std::size_t from = 0;
    for (;;) {
      auto stuck = co_await runtime::blocking(
          [&, folder, from] { return judge_pack_folder(game_dir, *game, *opened, folder, pack, from); });
      if (!stuck) break;
      if (co_await handle_violation(player, stuck->name, std::string(kStuckPackReason), pid)) co_return false;
      from = stuck->next;
    }
  }
  co_return true;
}

}  // namespace tarvelin::minecraft
