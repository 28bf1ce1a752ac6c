#pragma once
// Comparing the game folder with the signed build index: the SHA-256 of one build file
// (through the hash cache) and the whole plan of what a sync must download, delete and unpack.
//
// A file whose size and modification second match its hash-cache entry is never read; the
// others are hashed, in parallel on the blocking pool, and the plan is exactly the one a
// one-file-at-a-time comparison gives (same lists, same order: index keys in map order, stale
// files in walk order with every listing sorted by name bytes).
//
// Keys and managed folders come from the network, so each passes `GamePathChecker` first: a key
// that is absolute, carries a drive or UNC prefix, holds a NUL, climbs out with "..", or leads
// outside the game folder through a link is never planned (WARN, left out), and neither is a
// file whose digest is not 64 hexadecimal digits. The stale walk does not enter linked folders,
// so nothing outside the real folder tree is ever planned for deletion.
//
// Everything blocks on the file system: run it on the blocking pool from tasks. It may be
// called from a blocking-pool thread: the caller hashes too, so it never waits on a pool that
// is busy elsewhere.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/index.hpp"

namespace tarvelin::minecraft {

struct SyncPlan {
  std::vector<std::string> to_download;          // `files` keys exactly as the index wrote them
  std::vector<std::filesystem::path> to_delete;  // stale files of the managed folders
  std::vector<std::string> archives;             // `archives` keys to fetch and unpack again
  std::uint64_t total_bytes = 0;                 // index sizes of the files and archives above
  bool operator==(const SyncPlan&) const = default;
};

// How a comparison went, for tests and measurements.
struct CheckCounters {
  std::atomic<std::uint64_t> files_hashed{0};
  std::atomic<std::uint64_t> cache_hits{0};
};

// Digests of the build compare as text: equal length, equal under ASCII case folding.
bool digests_equal(std::string_view a, std::string_view b);
// Exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view digest);

// The file's SHA-256 in 64 lower-case hexadecimal digits, read in 256 KiB pieces, or the error
// of opening or reading it.
Result<std::string> file_sha256_hex(const std::filesystem::path& path);

// The digest of the build file `key` ("/" form), from the cache while size and modification
// second match, else hashed and entered in the cache. Nothing when the key is refused or the
// file is missing or unreadable.
std::optional<std::string> check_index_file(const std::filesystem::path& game_dir, std::string_view key,
                                            SharedHashCache& cache, CheckCounters* counters = nullptr);

// The same for a key its caller has already resolved through a `GamePathChecker` (`path` and
// `info` as `resolve` answered them), so a caller checking many keys resolves each once.
std::optional<std::string> checked_file_digest(const std::filesystem::path& path, std::string_view key,
                                               const PathInfo& info, SharedHashCache& cache,
                                               CheckCounters* counters = nullptr);

// The plan that makes the game folder equal to the index. Never fails: unreadable files are
// planned for download, unlistable folders are skipped. Cache entries are added for every file
// hashed.
SyncPlan verify_files(const std::filesystem::path& game_dir, const IndexV3& index, SharedHashCache& cache,
                      CheckCounters* counters = nullptr);

}  // namespace tarvelin::minecraft
