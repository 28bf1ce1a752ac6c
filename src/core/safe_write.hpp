#pragma once
// Writing state files so that a crash or a failed write never leaves a half-written target.
//
// A safe write puts the whole content into a temporary file beside the target, named like
// it with its extension replaced by "json.tmp" ("config.json" → "config.json.tmp",
// ".v3_index_signed.json" → ".v3_index_signed.json.tmp"), flushes it to disk and renames it
// over the target in one step. A failed rename removes the temporary file and leaves the
// target as it was. Writers of one target inside this process take turns, so two of them
// never share the temporary file at once. An entry already at the temporary name (a leftover,
// or a link planted there) is removed, never written through: the temporary file is created
// anew, exclusively, in the target's own folder.
//
// A target that already is a regular file holding exactly the new content, with no
// permission beyond the requested mode, is left as it is (no write, no flush): the earlier
// safe write that put those bytes there has flushed them (or was asked not to). A link at the target is never
// trusted that way; it is replaced by a regular file as before.
//
// Errors are texts in the operating system's words ("Permission denied (os error 13)").
// Safe on any thread; blocking (run it on the blocking pool from tasks).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::files {

struct SafeWriteOptions {
  bool create_parent = true;         // create missing parent folders first
  bool remove_target_first = false;  // delete the old target before the rename
  unsigned mode = 0644;              // permissions of a newly created file (0600 for secrets)
  // false: neither the file nor its folder is flushed; the rename still replaces the target in
  // one step, and the system writes both out in its own time. For files whose loss in a crash
  // costs only work done again.
  bool flush = true;
};

// The temporary file a safe write of `target` uses.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Writes `content` to `target` through the temporary file and a rename.
Status write_file_safely(const std::filesystem::path& target, std::string_view content,
                         const SafeWriteOptions& options = {});

// Writes `content` straight into `target` (created or truncated), for state files whose
// loss is harmless.
Status write_file_direct(const std::filesystem::path& target, std::string_view content, unsigned mode = 0644);

// Reads a whole file.
Result<std::string> read_file(const std::filesystem::path& path);

// The text of an operating-system error number: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace tarvelin::files
