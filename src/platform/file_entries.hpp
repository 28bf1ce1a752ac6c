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

// Removes the entry at `path`: a link or a file as itself, a real folder with everything in
// it. A missing entry answers std::errc::no_such_file_or_directory.
std::error_code remove_entry(const std::filesystem::path& path);

// Copies the entry at `from` to `to`, which must not exist: a file's bytes (flushed to disk),
// a link as a link to the same target, a real folder with everything in it. A pipe, socket
// or device anywhere in it stops the copy with std::errc::not_supported. Whatever was made at
// `to` before a failure is left for the caller to remove.
std::error_code copy_entry(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvelin::platform
