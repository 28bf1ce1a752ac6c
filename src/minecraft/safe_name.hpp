#pragma once
// Names that come from outside (archive entries, index keys, manifest paths) turned into
// paths that stay inside one folder.
//
// A safe name holds no NUL, is relative (no leading "/" or "\", no drive such as "C:", no
// share such as "\\host"), and walking its components ("/" and "\" both separate; "." is
// ignored, ".." climbs one level) never climbs above the top. Every check here is lexical:
// nothing touches the disk.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvelin::minecraft {

// The name's normal components joined with "/" ("a/./b\\c" -> "a/b/c", "a/../b" -> "b"),
// or none when the name is not safe. A name that walks back to the top ("a/..") answers "".
std::optional<std::string> safe_relative_name(std::string_view name);

// Whether `path` lies inside `root` (or is `root`), compared component by component after
// both are made lexically normal.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// `root` joined with the safe form of `name`, or none when the name is unsafe or the result
// would leave `root`.
std::optional<std::filesystem::path> join_inside(const std::filesystem::path& root, std::string_view name);

}  // namespace tarvelin::minecraft
