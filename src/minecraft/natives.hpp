#pragma once
// Native libraries of the game: the natives jars of this system under the library root are
// unpacked, flat, into the natives folder. Blocking file work on the calling thread.
//
// Only regular files whose names end in ".so", ".dll" or ".dylib" are written, each under the
// last component of its entry name, so nothing lands outside the natives folder; no link is
// ever created or followed when writing.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

#include "core/result.hpp"
#include "platform/target_os.hpp"

namespace tarvelin::minecraft {

// Library "group:artifact" → version text.
using NativesVersions = std::map<std::string, std::string, std::less<>>;

// Writes the native files of one jar into `natives_dir`; answers how many were written.
// A file of the same name is replaced.
Result<std::size_t> extract_natives_from_jar(const std::filesystem::path& jar, const std::filesystem::path& natives_dir);

// Walks `library_root` (entries of each folder by name bytes, links to folders not entered)
// and extracts every ".jar" whose file name holds the platform's natives marker and, when
// `versions` is not empty, one of its version texts. Failures are logged, never returned.
void extract_natives(const std::filesystem::path& library_root, const std::filesystem::path& natives_dir,
                     const NativesVersions& versions,
                     const platform::TargetPlatform& platform = platform::target_platform());

}  // namespace tarvelin::minecraft
