#pragma once
// What the anticheat judges the files of the watched folders (mods, resource and texture
// packs) against: the files the verified build index expects, with digest and size; the paths
// the launcher wrote itself; whether enough files are indexed to take measures at all; the
// verdict on one file; and the two text helpers the scans share.
//
// Every relative path is stored and looked up by its key (`index_key`). The index is
// replaced on every launch that has a build index; files allowed in between survive a rebuild
// only through `LAUNCHER_FILES` (their paths, not their names). The two slots are never held
// together and no lock is held while a file is hashed.
//
// A file name that is not valid UTF-8 reaches these calls as the empty name: such an entry is
// judged by its content alone and is never remembered by name, so one allowed pack under such a
// name cannot open a door for every other one.
//
// Log target `Tarvelin::minecraft::anticheat`. Thread-safe; `check_whitelisted_file` blocks
// while it hashes (run it on the pool for blocking work from tasks).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/rwslot.hpp"
#include "minecraft/index.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

inline constexpr std::string_view kAnticheatTarget = "Tarvelin::minecraft::anticheat";

// The key of the lock mod in `expected_files`.
inline constexpr std::string_view kLockModKey = "mods/tarvelin_lock.jar";

// The part of a path text after its last "/" or "\" (all of it when it has neither).
std::string_view last_path_part(std::string_view path);

// "\" → "/", leading "/" removed, full Unicode lower-casing; nothing else changes.
std::string normalize_rel_path(std::string_view path);

// The key under which the index holds a path: its path key where the file system ignores
// letter case; where it does not, the same with the letters as they are, so that only the
// entry the build index names (exact bytes) is the indexed one, and "mods/M0.jar" beside an
// indexed "mods/m0.jar" is another, foreign file. `name_key` is the same rule for a file name.
std::string index_key(std::string_view path);
std::string name_key(std::string_view name);

struct ExpectedFile {
  std::string sha256;  // lower-case hex as the build index gave it
  std::uint64_t size = 0;
  bool operator==(const ExpectedFile&) const = default;
};

// Every key here is an `index_key`, every name a `name_key`.
struct AnticheatIndex {
  std::unordered_map<std::string, ExpectedFile> expected_files;  // path key → digest and size
  std::unordered_set<std::string> managed_paths;                 // path keys
  std::unordered_set<std::string> known_names;                   // file names
};

using PathKeySet = std::unordered_set<std::string>;

extern RwSlot<AnticheatIndex> ANTICHEAT_INDEX;
// Set while the index holds at least `min_index_files` entries: only then do file findings
// lead to measures (quarantine, removal, violations); otherwise they are only logged.
inline std::atomic<bool> ANTICHEAT_ENFORCING{false};
// Paths of files the launcher wrote itself, for the life of the process.
extern RwSlot<PathKeySet> LAUNCHER_FILES;

// Replaces the index with the build's files, the lock mod (digest and size of the embedded
// jar) and the launcher's own files, sets `ANTICHEAT_ENFORCING` and logs the count.
void rebuild_anticheat_index(const IndexV3& index);

// Records a file the launcher wrote: its key in `LAUNCHER_FILES` and, while an index exists,
// in its managed paths, with its lower-cased name in the known names. A path whose last part
// is empty or not valid UTF-8 is ignored.
void allow_launcher_file(std::string_view relative_path);

enum class FileVerdict { Allowed, Unreadable, Unauthorized };

// What the look-ups of one entry go by, worked out once per pass: its `index_key` and its
// `name_key` (both empty for a name that is not valid UTF-8).
struct EntryKeys {
  std::string key;
  std::string lowered_name;
};
EntryKeys entry_keys(std::string_view relative_path, std::string_view name);

// The verdict on one entry: `relative_path` as the scans build it, `name` its file name (empty
// when the name is not valid UTF-8), `full_path` where it lies. Without an index every file is
// allowed; indexed, managed and known files are allowed by membership alone; a folder is
// otherwise unauthorised; any other file is allowed only by its digest (whitelist or live
// settings), and one that cannot be read is `Unreadable`.
FileVerdict check_whitelisted_file(std::string_view relative_path, std::string_view name,
                                   const std::filesystem::path& full_path);

// `check_whitelisted_file` for an entry whose keys the caller has worked out; `target_kind`,
// when given, is what the entry leads to (links followed) as the caller just saw it, so the
// entry is not looked up again.
FileVerdict check_whitelisted_entry(const EntryKeys& keys, std::string_view name, const std::filesystem::path& full_path,
                                    std::optional<platform::EntryKind> target_kind = std::nullopt);

// Whether the allowed-by-membership test alone accepts the entry (no file is touched); false
// also for the empty name. With no index at all every entry counts as a member.
bool is_index_member(std::string_view relative_path, std::string_view name);
bool is_index_member(const EntryKeys& keys);

// `allow_launcher_file` for an entry whose keys the caller has worked out (ignored when its
// name was not valid UTF-8).
void allow_launcher_entry(const EntryKeys& keys);

// Computes the digests of `files` in parallel on the pool for blocking work (the caller takes
// part) and remembers them, so the checks that follow in listing order find them ready.
// Failures are left for those checks to meet.
void remember_digests(const std::vector<std::filesystem::path>& files);

// Whether the scans pass over an entry of this name: hidden ones and "README.txt".
bool is_skipped_name(std::string_view name);

// Whether the process name `name` is named by `pattern` (both lower case): the name without
// its last extension, trimmed, equal to the pattern, or beginning or ending with it where the
// neighbouring character is not a letter or digit.
bool matches_forbidden_name(std::string_view name, std::string_view pattern);

// Tests only: no index, not enforcing, no launcher files.
void reset_anticheat_index_for_tests();

}  // namespace tarvelin::minecraft
