#pragma once
// Making the game folder equal to a verified build index: compare (through the hash cache),
// fetch and unpack the changed pack archives one after another, download the changed and
// missing files in parallel on one download client, remove the stale files of the managed
// folders, and write the hash cache back when everything went well. "launch-status" events
// report each phase; log lines go to "Tarvelin::minecraft::sync".
//
// A stale file that resists deletion (held open by another program) is tried three times,
// 400 ms apart, then renamed aside to "{name}.{unix seconds}.tmp" for the next run to delete.
// One under a "/mods/" folder that can be neither removed nor moved stops the run: a stale
// mod left behind would be loaded by the game. Removal never follows a link: a link is removed
// as a link, and a path whose folders lead outside the game folder is left alone. The folder of
// a stale file is opened once and confirmed to lie in the game folder, and the removal and the
// rename aside act relative to it, so a folder swapped for a link meanwhile changes nothing
// outside.
//
// Blocks (network, disk, pauses through the injectable clock): callers run it on the
// runtime's pool for blocking work.
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/result.hpp"
#include "minecraft/index.hpp"
#include "minecraft/sync_plan.hpp"

namespace tarvelin::minecraft {

inline constexpr std::string_view kSyncTarget = "Tarvelin::minecraft::sync";

// What a run may be given besides the folder and the index.
struct SyncHooks {
  // Receives the comparison's counters (files hashed, cache hits).
  CheckCounters* counters = nullptr;
  // Removes one stale path without following a link at it; the default does it on the disk.
  // A file held open elsewhere answers an error here (tests stand in for that).
  std::function<std::error_code(const std::filesystem::path&)> remove;
  // Renames a stale path aside; the default renames on the disk.
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

// Removes `path` itself: a link as a link, a real folder with its whole tree, anything else as
// a file. A path that does not exist answers no error.
std::error_code remove_stale_path(const std::filesystem::path& path);

// Errors: "mkdir game_dir: {}", the download client's text, the archive download's text,
// "Каталог распаковки вне папки игры: {}", "Spawn распаковки: {}", the unpack's text,
// "{key}: {error}" of the first failing file in plan order, and the busy-mod text.
Status sync_game_files(const std::filesystem::path& game_dir, const IndexV3& index, const SyncHooks& hooks = {});

}  // namespace tarvelin::minecraft
