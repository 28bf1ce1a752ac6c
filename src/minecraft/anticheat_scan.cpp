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

bool is_folder(const fs::path& path) {
  auto status = platform::entry_status(path, true);
  return status && status->kind == platform::EntryKind::folder;
}

std::vector<std::string> listing(const fs::path& folder) {
  auto names = platform::list_folder(folder);
  return names ? std::move(*names) : std::vector<std::string>{};
}

// Step 6: packs in quarantine that the whitelist allows by now go back to "resourcepacks",
// unless that name is taken there. Every failure leaves the entry where it is.
void return_allowed_packs(const fs::path& game_dir) {
  const fs::path quarantine = game_dir / kQuarantineFolder;
  std::vector<fs::path> files;
  for (const auto& name : listing(quarantine)) {
    const fs::path entry = quarantine / name;
    auto status = platform::entry_status(entry, true);
    if (status && status->kind != platform::EntryKind::folder) files.push_back(entry);
  }
  remember_digests(files);
  for (const auto& entry : files) {
    auto digest = utils::sha256_file_remembered(entry);
    if (!digest || !is_allowed_pack_digest(*digest)) continue;
    if (!return_from_quarantine(game_dir, entry)) continue;
    log::info(kAnticheatTarget, cat("[AntiCheat] ", text::path_text(entry.filename()), " разрешён вайтлистом и возвращён"));
  }
}

// A foreign pack that stayed in its folder: its name for the report.
struct StuckPack {
  std::string name;
  std::size_t next = 0;  // where judging goes on in observe mode
};

// Step 7 for one pack folder, from entry `from` on, until a pack cannot be taken out.
std::optional<StuckPack> judge_pack_folder(const fs::path& game_dir, std::string_view folder,
                                           const std::vector<std::string>& names, std::size_t from) {
  const fs::path dir = game_dir / folder;
  if (from == 0) {
    std::vector<fs::path> to_hash;
    for (const auto& raw : names) {
      const std::string name = checked_name(raw);
      if (is_skipped_name(name) || is_index_member(cat(folder, "/", name), name) || is_folder(dir / raw)) continue;
      to_hash.push_back(dir / raw);
    }
    remember_digests(to_hash);
  }
  for (std::size_t i = from; i < names.size(); ++i) {
    const std::string& raw = names[i];
    const std::string name = checked_name(raw);
    if (is_skipped_name(name)) continue;
    const std::string rel = cat(folder, "/", name);
    const std::string shown = cat(folder, "/", text::from_utf8_lossy(raw));
    switch (check_whitelisted_file(rel, name, dir / raw)) {
      case FileVerdict::Allowed:
        if (!name.empty()) allow_launcher_file(rel);
        break;
      case FileVerdict::Unreadable:
        log::warn(kAnticheatTarget, cat("[AntiCheat] ", shown, " не удалось прочитать, пропущен без мер"));
        break;
      case FileVerdict::Unauthorized:
        if (!ANTICHEAT_ENFORCING.load()) {
          log::warn(kAnticheatTarget, cat("[AntiCheat] ", shown, " незнаком, но индекс сборки неполон, мер нет"));
        } else if (!quarantine_file(game_dir, dir / raw)) {
          return StuckPack{text::from_utf8_lossy(raw), i + 1};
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

  co_await runtime::blocking([&game_dir] { return_allowed_packs(game_dir); });

  for (std::string_view folder : kPackFolders) {
    if (std::find(tuning.watch_dirs.begin(), tuning.watch_dirs.end(), folder) == tuning.watch_dirs.end()) continue;
    const fs::path dir = game_dir / folder;
    if (!is_folder(dir)) continue;
    // Captured by reference only: g++ 12 mishandles by-value captures of class type here.
    const std::vector<std::string> names = co_await runtime::blocking([&dir] { return listing(dir); });
    std::size_t from = 0;
    for (;;) {
      auto stuck = co_await runtime::blocking([&, folder, from] { return judge_pack_folder(game_dir, folder, names, from); });
      if (!stuck) break;
      if (co_await handle_violation(player, stuck->name, std::string(kStuckPackReason), pid)) co_return false;
      from = stuck->next;
    }
  }
  co_return true;
}

}  // namespace tarvelin::minecraft
