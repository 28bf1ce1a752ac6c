#pragma once
// Files a child's output is written to: created (or emptied) for writing only by this user,
// never through a link, and folders of this user's own for such files when the wanted place
// cannot take them.
//
// Any thread; nothing here logs. Failures are the operating system's words.
#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "platform/files.hpp"

namespace tarvelin::platform {

// An open descriptor for writing, closed with the object: the file layer's `File`.
using OutputFile = File;

// Opens `path` for writing: created with mode 0600 or emptied, close-on-exec. A link at the
// path, a folder, a pipe or anything else that is not a plain file is refused.
Result<OutputFile> create_output_file(const std::filesystem::path& path);

// A folder for this user's private files: $XDG_RUNTIME_DIR when it is set and absolute, else
// "tarvelin-<uid>" under $TMPDIR (or /tmp), made with mode 0700 when absent and used only when
// it is a real folder (no link) owned by this user with no access for group or others.
// The error says why neither can be had.
Result<std::filesystem::path> private_temp_folder();

}  // namespace tarvelin::platform
