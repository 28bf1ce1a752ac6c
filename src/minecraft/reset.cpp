#include "minecraft/reset.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/config.hpp"
#include "launcher/uitext.hpp"
#include "minecraft/game_process.hpp"
#include "minecraft/folder_work.hpp"
#include "minecraft/index.hpp"
#include "minecraft/migrate.hpp"
#include "minecraft/name_sort.hpp"
#include "minecraft/paths.hpp"
#include "minecraft/relocate.hpp"
#include "minecraft/sync.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "Tarvelin";

struct TopEntry {
  fs::path path;
  std::string name;  // lossy text
  bool game_owned = false;
};

// The folder's top level in name-byte order; the listing stops at an entry that reports an
// error. Error: the folder cannot be opened.
Result<std::vector<TopEntry>> top_level(const fs::path& game_dir) {
  std::vector<TopEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(game_dir, ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    fs::path path = it->path();
    std::string name = text::from_utf8_lossy(path.filename().native());
    bool owned = is_game_owned_entry(name);
    entries.push_back({std::move(path), std::move(name), owned});
  }
  std::sort(entries.begin(), entries.end(),
            [](const TopEntry& a, const TopEntry& b) { return a.path.filename().native() < b.path.filename().native(); });
  return entries;
}

}  // namespace

ResetListing reset_listing(const fs::path& game_dir) {
  ResetListing listing;
  auto entries = top_level(game_dir);
  if (!entries) return listing;
  for (auto& entry : *entries) {
    if (entry.game_owned) {
      listing.names.push_back(std::move(entry.name));
    } else {
      ++listing.foreign;
    }
  }
  sort_names_case_insensitive(listing.names);
  return listing;
}

Result<RemovedEntries> remove_game_owned_entries(const fs::path& folder) {
  auto entries = top_level(folder);
  if (!entries) return fail(entries.error());
  RemovedEntries removed;
  for (const auto& entry : *entries) {
    if (!entry.game_owned) {
      ++removed.kept;
      continue;
    }
    // A link goes as a link: whatever it points at outside the folder stays.
    if (!remove_stale_path(entry.path)) ++removed.deleted;
  }
  return removed;
}

Result<std::string> reset_game_folder(const fs::path& game_dir) {
  if (is_drive_root(game_dir))
    return fail(ui_text_fmt("reset.root_refused", {{"dir", text::path_text(game_dir)}}));
  // Nothing is deleted without a fresh index to install from.
  auto index = fetch_index_online(game_dir, ui_text(kNoIndexKey));
  if (!index) return fail(index.error());

  // A folder that cannot be listed counts as empty: nothing is deleted, the sync still runs.
  const RemovedEntries removed = remove_game_owned_entries(game_dir).value_or(RemovedEntries{});
  const std::uint64_t deleted = removed.deleted, kept = removed.kept;
  log::info(kTarget, cat("[RESET] Удалено записей игры: ", deleted, ", чужого не тронуто: ", kept));

  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (auto synced = sync_game_files(game_dir, *index); !synced) return fail(synced.error());
  mark_migrated(game_dir);
  if (kept > 0) return ui_text_fmt("reset.done_kept", {{"count", std::to_string(kept)}});
  return ui_text("reset.done");
}

Result<std::string> reset_game_data() {
  const std::string game_running = ui_text("reset.game_running");
  if (game_still_running()) return fail(game_running);
  // Held to the end: no launch, move, verification or second reset may touch the folder meanwhile.
  auto claim = claim_file_check(game_running);
  if (!claim) return fail(claim.error());

  return reset_game_folder(resolve_game_dir(load_user_config()));
}

}  // namespace tarvelin::minecraft
