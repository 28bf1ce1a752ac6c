#include "minecraft/verify.hpp"

#include <mutex>
#include <system_error>

#include "core/strings.hpp"
#include "java/unpack.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext.hpp"
#include "launcher/launch_status.hpp"
#include "minecraft/game_process.hpp"
#include "minecraft/folder_work.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/paths.hpp"
#include "minecraft/sync.hpp"
#include "minecraft/sync_plan.hpp"
#include "minecraft/vanilla_libraries.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;

namespace {

void send_status(std::string_view key, std::uint8_t progress) { emit_launch_progress(ui_text(key), progress); }

bool lists_nothing(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return ec || it == fs::directory_iterator();
}

// An archive whose folder has gone missing or was emptied is forgotten, so that the sync
// fetches and unpacks it again even though its digest is unchanged.
void forget_vanished_archives(const fs::path& game_dir, const IndexV3& index) {
  ArchiveState state = load_archive_state(game_dir);
  bool changed = false;
  for (const auto& [key, meta] : index.archives) {
    if (!state.contains(key)) continue;
    if (!lists_nothing(game_dir / slash_form(meta.extract_to))) continue;
    state.erase(key);
    changed = true;
  }
  if (changed) save_archive_state(game_dir, state);
}

VerifyReport report_of(const fs::path& game_dir, const IndexV3& index, const SyncPlan& plan) {
  VerifyReport report;
  report.checked = index.files.size();
  report.restored = plan.to_download;
  for (const auto& path : plan.to_delete) {
    if (auto key = index_key_of(path, game_dir)) report.removed.push_back(std::move(*key));
  }
  report.archives = plan.archives;
  return report;
}

// A runtime that is there but does not answer as the expected Java is removed whole; the next
// launch installs it again. A missing runtime is left to that launch as well.
bool remove_broken_java(const fs::path& game_dir) {
  const JavaTuning tuning = java_tuning();
  const fs::path folder = game_dir / "runtime" / tuning.dir_name;
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return false;
  if (java::validate_java(folder, tuning)) return false;
  (void)remove_stale_path(folder);
  return true;
}

}  // namespace

Result<VerifyReport> verify_game_files(const fs::path& game_dir, const IndexV3& index) {
  send_status("launch.verify_hashes", 20);
  forget_vanished_archives(game_dir, index);

  // A fresh cache: every file of the build is read again, and the saved cache then holds
  // exactly what this run found.
  SharedHashCache cache;
  SyncPlan plan = verify_files(game_dir, index, cache);
  {
    std::lock_guard lock(cache.mutex);
    save_hash_cache(game_dir, cache.cache);
  }

  VerifyReport report = report_of(game_dir, index, plan);
  if (!plan.to_download.empty() || !plan.to_delete.empty() || !plan.archives.empty()) {
    if (auto synced = sync_game_files(game_dir, index); !synced) return fail(synced.error());
  }
  report.java_reinstall = remove_broken_java(game_dir);

  send_status("launch.verify_libraries", 95);
  if (auto libraries = sync_vanilla_libraries(game_dir); !libraries)
    return fail(cat(kLibrariesFailedPrefix, libraries.error()));
  return report;
}

Result<VerifyReport> force_verify_integrity() {
  const std::string game_running = ui_text("verify.game_running");
  if (game_still_running()) return fail(game_running);
  // Held to the end: no launch, move, reset or second verification may touch the folder meanwhile.
  auto claim = claim_file_check(game_running);
  if (!claim) return fail(claim.error());

  const fs::path game_dir = resolve_game_dir(load_user_config());
  auto index = fetch_index_online(game_dir, ui_text(kNoIndexKey));
  if (!index) return fail(index.error());
  return verify_game_files(game_dir, *index);
}

}  // namespace tarvelin::minecraft
