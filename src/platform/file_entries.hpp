#pragma once
// Entries of folders that other programs (and the player) may change under us: looking them
// up without following links, listing a folder in a fixed order, moving an entry without ever
// replacing another, and removing or copying an entry without ever passing through a link.
//
// Nothing here follows a symbolic link unless a call says so: a link is looked up, removed,
// copied and moved as the link itself, and a removal or copy descends only into real folders,
// opened relative to their parent with no-follow, so a link planted inside a tree (or a folder
// swapped for a link meanwhile) never leads the work outside it. Any thread may call these;
// they block on the disk. Failures come back as the operating system's error code (generic
// category), so callers can tell "already exists" or "another file system" from the rest.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"

namespace tarvelin::platform {

// What a look-up found: the kind and the identity of one file at one moment. Two looks that
// agree in every member saw the same, unchanged content (a write always moves the change time).
struct EntryStatus {
  EntryKind kind = EntryKind::other;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970
  std::int64_t modified_s = 0;   // the same in whole seconds (also past the year 2262)
  std::int64_t changed_ns = 0;   // status change time, since 1970
  bool operator==(const EntryStatus&) const = default;
};

// The entry at `path` itself (a link is answered as a link), or with `follow_links` what a
// link leads to.
std::expected<EntryStatus, std::error_code> entry_status(const std::filesystem::path& path, bool follow_links = false);

// The entry `name` in the open folder `folder`, as `entry_status` answers it, without walking
// the folder's own path again (for passes over every entry of one folder).
std::expected<EntryStatus, std::error_code> entry_status_at(const File& folder, const std::string& name,
                                                            bool follow_links = false);

// What an open descriptor refers to (never a link).
std::expected<EntryStatus, std::error_code> descriptor_status(int fd);

// The names in `folder` ("." and ".." left out), sorted by their bytes.
std::expected<std::vector<std::string>, std::error_code> list_folder(const std::filesystem::path& folder);

// Renames `from` to `to` unless something exists at `to` (then std::errc::file_exists);
// another file system answers std::errc::cross_device_link.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same between two open folders, by names in them. A file system that cannot rename
// without replacing (some network and user-space mounts answer EINVAL) still never replaces:
// a file or link is hard-linked to the new name and then unlinked from the old one; where hard
// links are refused too, or for a folder, the new name is first claimed with an entry created
// exclusively there, and only that claim is renamed over.
std::error_code rename_no_replace_at(const File& from_folder, const std::string& from, const File& to_folder,
                                     const std::string& to);

// Tests only: while on, every no-replace rename is answered EINVAL by the "file system", as on
// the mounts without it, so the fallback above runs on any disk.
void set_no_replace_rename_unsupported_for_tests(bool unsupported);

// Removes the entry at `path`: a link or a file as itself, a real folder with everything in
// it. A missing entry answers std::errc::no_such_file_or_directory.
std::error_code remove_entry(const std::filesystem::path& path);

// The same for the entry `name` of the open folder `folder`, never through the folder's path.
std::error_code remove_entry_at(const File& folder, const std::string& name);

// Renames the entry `from` of the open folder to `to` in the same folder, replacing what is
// there (a stale file set aside).
std::error_code rename_entry_at(const File& folder, const std::string& from, const std::string& to);

// Whether the open folder `folder` is `root` or lies somewhere below it, found by climbing the
// real parents of the folder itself (not of a path that may have changed since it was opened).
bool folder_lies_within(const File& folder, const File& root);

// Copies the entry at `from` to `to`, which must not exist: a file's bytes (flushed to disk),
// a link as a link to the same target, a real folder with everything in it. A pipe, socket
// or device anywhere in it stops the copy with std::errc::not_supported. Whatever was made at
// `to` before a failure is left for the caller to remove.
std::error_code copy_entry(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvelin::platform
