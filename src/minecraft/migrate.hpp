#pragma once
// The layout of the game folder. The current layout (v3) is recorded by the marker
// ".v3_migrated"; an earlier (v2) folder holds the game's folders without it, may still hold
// the earlier distribution archives, the earlier downloader's temporary files and the earlier
// Java folder ("runtime/java"), and has neither hash cache nor archive state.
//
// `run_migration` converts such a folder in place so that the file sync that follows finds the
// game files already on disk instead of downloading everything again: it unpacks and deletes
// the legacy archives, deletes the leftovers, removes the earlier Java folder, hashes the index
// files into the hash cache and records the pack archives whose content is already unpacked.
// It never writes the marker: that happens after the first successful sync, so a migration
// that stops part-way simply runs again, and every step tolerates a repeated run.
//
// Deletions never leave the game folder: leftovers are top-level files removed as they are (a
// link is removed as a link, never its target), the earlier Java folder is removed only when
// the way to it stays inside the game folder, and index keys pass the game-path checks before
// any file is read. Log lines go to "Tarvelin::minecraft::migrate".
//
// Everything here blocks on the file system: run it on the runtime's pool for blocking work.
// The extraction and the Java folder's removal are handed to that pool and awaited; the caller
// takes the job over when no pool thread has started it, so a busy pool never stalls it. The
// hash step checks files in parallel on the same pool with the caller working too (about 6x
// the one-file-at-a-time speed on 15 cores); the cache and the count come out the same.
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "minecraft/index.hpp"
#include "minecraft/sync_plan.hpp"

namespace tarvelin::minecraft {

inline constexpr std::string_view kMigrateTarget = "Tarvelin::minecraft::migrate";
inline constexpr std::string_view kMigratedMarker = ".v3_migrated";

// The earlier distribution archives at the game folder's top level, unpacked in this order.
inline constexpr std::array<std::string_view, 3> LEGACY_ARCHIVES = {"client-config.zip", "config.zip", "mods.zip"};

// A pack archive whose content is known to be in place when all of its marker paths exist.
struct ArchiveMarker {
  std::string_view archive;
  std::array<std::string_view, 2> paths;  // an empty second path is unused
};
inline constexpr std::array<ArchiveMarker, 4> ARCHIVE_MARKERS = {{
    {"assets.zip", {"assets/indexes", "assets/objects"}},
    {"libraries.zip", {"libraries/com", "libraries/org"}},
    {"versions.zip", {"versions/1.21.1/1.21.1.jar", ""}},
    {"shaderpacks.zip", {"shaderpacks", ""}},
}};

// ".v3_migrated" in the folder is a file (links followed).
bool is_migrated(const std::filesystem::path& game_dir);

// Not migrated, and one of "mods", "versions", "assets" is a folder (links followed). An
// empty or new folder needs no migration.
bool needs_migration(const std::filesystem::path& game_dir);

// A top-level file name left by the earlier launcher: ".tmp_…" (5 bytes or more) or exactly
// one of the earlier Java archives and their partial downloads (case-sensitive).
bool is_legacy_file(std::string_view name);

// Writes ".v3_migrated" ("v3.0.0", then "migrated_at=" and the Unix seconds, 0 before 1970,
// each line ended by a line feed) in place, replacing an earlier one. Errors are dropped.
void mark_migrated(const std::filesystem::path& game_dir);

// Renames the folder `source` to `target` when `source` is a folder and nothing exists at
// `target` (its parent folders are created). True when the folder was moved; never fails
// otherwise.
bool move_mod_data(const std::filesystem::path& source, const std::filesystem::path& target);

// What a migration may be given besides the folder and the index (tests).
struct MigrationHooks {
  // Receives the hash step's counters.
  CheckCounters* counters = nullptr;
  // Unpacks one legacy archive into the game folder; the default is the pack-archive unpack.
  std::function<Status(std::filesystem::path, std::filesystem::path)> extract;
};

// Converts a v2 game folder in place, sending "launch-status" events at 40, 42 (per legacy
// archive), 44 (when the earlier Java folder is there), 46 and 50. The only error is an
// extraction job that cannot complete: "Spawn распаковки: {}" (the archive stays for the next
// run). Damaged archives, failed deletions and failed state writes do not stop it.
Status run_migration(const std::filesystem::path& game_dir, const IndexV3& index, const MigrationHooks& hooks = {});

}  // namespace tarvelin::minecraft
