#pragma once
// Containment of relative paths taken from manifests: a path named by a file the launcher did
// not write must stay below the folder it is relative to. Pure; any thread.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvelin::minecraft {

// `root` joined with `relative` when `relative` is a non-empty relative path in "/" form with
// no ".." component, no root name and no NUL or backslash; nothing otherwise. The joined path keeps the manifest's forward slashes.
std::optional<std::filesystem::path> contained_path(const std::filesystem::path& root, std::string_view relative);

// Whether `name` is one plain file name: not empty, not "." or "..", no "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace tarvelin::minecraft
