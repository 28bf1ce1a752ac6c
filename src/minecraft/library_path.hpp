#pragma once
// Containment of relative paths taken from version manifests: a path named by a file the
// launcher did not write must stay below the folder it is relative to. Thread-safe; a few
// lstat calls per path.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvelin::minecraft {

// `root` joined with `relative` exactly as the manifest spells it (forward slashes kept) when
// `safe_game_path` accepts `relative` under `root` (no NUL, not absolute, no drive, no ".."
// climbing out, no link leading outside); nothing otherwise.
std::optional<std::filesystem::path> contained_path(const std::filesystem::path& root, std::string_view relative);

// Whether `name` is one plain file name: not empty, not "." or "..", no "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

}  // namespace tarvelin::minecraft
