#pragma once
// Turning a relative path that came from outside (an index key, an archive member, a managed
// folder) into a path inside the game folder, or refusing it.
//
// The build index is signed, but its keys still decide where files are read, written and
// deleted, so every such key passes through here first. A key is refused when it is empty or
// names the game folder itself, holds a NUL, is absolute ("/x", "\x"), carries a drive
// ("C:x") or UNC ("\\host\share", "//host") prefix, climbs out with ".." or, resolved on disk,
// leads outside the game folder through a symbolic link (a link that dangles counts as where it
// points). Links that stay inside the game folder are fine. "\" counts as "/".
//
// The answer is the game folder joined with the cleaned key (not the link-resolved path), so
// callers report and compare paths the way the index spells them. Checks on disk are lstat
// calls; a path that does not exist yet is checked as far as it exists. Nothing is logged.
// Thread-safe; blocking (a few lstat calls per key).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "platform/file_entries.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

// The key in "/" form with "." and empty components dropped, or the reason it is refused
// (no look at the disk).
Result<std::string> clean_game_key(std::string_view key);
// The key is already in that clean form, as most index keys are.
bool is_plain_key(std::string_view key);

// The path of `key` inside `root`, or the reason it is refused.
Result<std::filesystem::path> safe_game_path(const std::filesystem::path& root, std::string_view key);

// The same for many keys under one root: folders already checked are remembered with an open
// descriptor, so a key costs one lstat of its last component relative to its folder. Holds no
// lock: one thread at a time. Forget it when the folder tree may have changed.
// What the last component of a checked path is, links followed.
struct PathInfo {
  bool exists = false;  // the metadata could be read
  bool is_file = false;
  bool is_folder = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970, 0 before
};

// What `check_in_place` would answer in `info` for an entry that is no link, from the status
// of a descriptor open on it.
PathInfo path_info_of(const platform::EntryStatus& status);

class GamePathChecker {
 public:
  explicit GamePathChecker(std::filesystem::path root);
  GamePathChecker(const GamePathChecker&) = delete;
  GamePathChecker& operator=(const GamePathChecker&) = delete;

  // The clean key (see `clean_game_key`) when the path may be used; `info` as for `resolve`.
  Result<std::string> check(std::string_view key, PathInfo* info = nullptr);
  // The same without a text made per key, for runs over a whole index: a key already in clean
  // form is answered as itself, any other is cleaned into `clean`; the answer views one of
  // the two. `folder`, when given, receives the open folder that holds the key's last
  // component when that component is no link, so the file can be opened there by its name
  // without walking its path again (none otherwise); it lives as long as the checker.
  Result<std::string_view> check_in_place(std::string_view key, std::string& clean, PathInfo* info = nullptr,
                                          const platform::File** folder = nullptr);

  // The open folder that holds the last component of `key`, a key already in clean form whose
  // folders stay inside the game folder, without a look at that component itself (none for
  // any other key, or when the folder cannot be opened): for a caller that opens the component
  // there with links refused, which makes the same check as `check_in_place` of a component
  // that is no link, and takes its metadata from the open descriptor (`path_info_of`). Lives
  // as long as the checker.
  const platform::File* plain_key_folder(std::string_view key);

  // `info`, when given, receives the metadata of the answered path (from the same lstat, or a
  // stat for a link that stays inside).
  Result<std::filesystem::path> resolve(std::string_view key, PathInfo* info = nullptr);
  const std::filesystem::path& root() const { return root_; }

 private:
  struct Folder {
    bool inside = false;
    platform::File handle;  // a lookup handle of the folder; not open when it cannot be opened (or is missing)
  };
  // Whether the path `root_/rel` (rel already clean) really ends inside the game folder.
  bool stays_inside(const std::string& rel);
  const Folder& folder(std::string_view rel_folder);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::filesystem::path root_;
  std::filesystem::path real_root_;
  std::unordered_map<std::string, Folder, NameHash, std::equal_to<>> folders_;
  // The folder of the last key: the keys of an index come folder by folder.
  const Folder* last_folder_ = nullptr;
  std::string last_folder_rel_;
  std::string name_;  // the last component of the key being checked
};

}  // namespace tarvelin::minecraft
