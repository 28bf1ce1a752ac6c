#pragma once
// Two small state files in the game folder that spare work on every start.
//
// The hash cache (`.v3_hash_cache.json`) remembers, per index file, the SHA-256 together with
// the size and modification second at which it was computed: while both still match, the
// file is not read again. It is saved whole through `.v3_hash_cache.json.tmp` and a rename; a
// sync saves it only when its check or downloads changed an entry.
// The archive state (`.v3_archives.json`) remembers, per index archive, the digest of the
// archive last unpacked, so an archive is fetched and unpacked again only when the index names
// another one; it is written in place. Each member is the digest text, or, once the files of
// that unpack are recorded, {"sha256": digest, "files": [paths]}; a file of plain digests
// (as older launchers wrote it) reads as before, with no files recorded.
//
// Loading never fails: any read or parse problem (one bad entry included) gives an empty map.
// Saving never fails either: problems are dropped silently, since a lost state file only costs
// a re-hash or a re-unpack. Nothing is logged. Blocking file work: run it on the blocking pool
// from tasks. Thread-safe as long as each map is used by one thread at a time (see
// `SharedHashCache`).
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <optional>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace tarvelin::minecraft {

struct HashCacheEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970 (0 before)
  std::string sha256;       // 64 lower-case hexadecimal digits
  bool operator==(const HashCacheEntry&) const = default;
};

struct HashCache {
  std::map<std::string, HashCacheEntry> entries;  // keys: index keys in "/" form
  bool operator==(const HashCache&) const = default;
};

// The hash cache of one sync or check, shared by the checks that fill it. The lock is held for
// a run of look-ups (shared: the parallel checks read the loaded cache side by side) or for
// updates (exclusive), never while a file is read.
struct SharedHashCache {
  std::shared_mutex mutex;
  HashCache cache;
  // Whether `cache` may differ from the saved file: an entry was added or changed since
  // `load_shared_hash_cache`, or no valid file was there. Guarded by `mutex`.
  bool changed = false;

  // Enters `entry` for `key`, noting whether that changed anything; the caller holds `mutex`
  // exclusively.
  void put(const std::string& key, HashCacheEntry entry);
};

// Enters (or replaces) the digest of `key` found at `size` and `mtime`; `sha256` in lower case.
void enter_hash(SharedHashCache& cache, const std::string& key, std::uint64_t size, std::uint64_t mtime,
                std::string sha256);

// Archive key → `sha256` of the archive last unpacked for it, as the index wrote it. Beside
// that map, for archives unpacked since the launcher began to record it, the files that
// unpack wrote: the stale walk keeps them while the recorded digest is the index's.
struct ArchiveState : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
  // Archive key → the files its last unpack wrote, as "/" paths below the game folder. Only
  // keys of the digest map are saved.
  std::map<std::string, std::vector<std::string>> extracted;
  bool operator==(const ArchiveState&) const = default;
};

// One member of a saved archive state that records extracted files.
struct ArchiveRecord {
  std::string sha256;
  std::optional<std::vector<std::string>> files;
};

inline constexpr std::string_view kHashCacheName = ".v3_hash_cache.json";
inline constexpr std::string_view kArchiveStateName = ".v3_archives.json";

HashCache load_hash_cache(const std::filesystem::path& game_dir);
void save_hash_cache(const std::filesystem::path& game_dir, const HashCache& cache);
// The saved text: the compact JSON of the `HashCache` record.
std::string hash_cache_text(const HashCache& cache);
// The saved cache into `into` (empty, and `changed`, when the file is missing or damaged).
void load_shared_hash_cache(const std::filesystem::path& game_dir, SharedHashCache& into);
// Saves `cache` only when it `changed`, so an unchanged cache is neither written nor flushed.
void save_changed_hash_cache(const std::filesystem::path& game_dir, SharedHashCache& cache);

ArchiveState load_archive_state(const std::filesystem::path& game_dir);
// The archive state of a saved text, in either of its forms; nothing when it is damaged.
std::optional<ArchiveState> read_archive_state(std::string_view text);
void save_archive_state(const std::filesystem::path& game_dir, const ArchiveState& state);

// The archive state's text: one member per line, indented by two spaces, "{}" when empty.
// Without recorded files every value is the digest text; with any, every value is a compact
// `ArchiveRecord`.
std::string archive_state_text(const ArchiveState& state);

}  // namespace tarvelin::minecraft

template <>
struct tarvelin::json::Record<tarvelin::minecraft::HashCacheEntry> {
  using T = tarvelin::minecraft::HashCacheEntry;
  static constexpr std::string_view name = "HashCacheEntry";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("size", &T::size), json::field("mtime", &T::mtime),
                                            json::field("sha256", &T::sha256)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::HashCache> {
  using T = tarvelin::minecraft::HashCache;
  static constexpr std::string_view name = "HashCache";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("entries", &T::entries, json::or_default)};
};

template <>
struct tarvelin::json::Record<tarvelin::minecraft::ArchiveRecord> {
  using T = tarvelin::minecraft::ArchiveRecord;
  static constexpr std::string_view name = "ArchiveRecord";
  static constexpr auto fields =
      std::tuple{json::field("sha256", &T::sha256), json::field("files", &T::files).omit_when_empty()};
};
