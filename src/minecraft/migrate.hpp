#pragma once
// The layout of the game folder: the marker ".v3_migrated" says the folder has the current
// layout.
#include <filesystem>
#include <string_view>

namespace tarvelin::minecraft {

inline constexpr std::string_view kMigratedMarker = ".v3_migrated";

// ".v3_migrated" in the folder is a file (links followed).
bool is_migrated(const std::filesystem::path& game_dir);

// Writes ".v3_migrated" ("v3.0.0", then "migrated_at=" and the Unix seconds, each line ended by
// a line feed), replacing an earlier one. Errors are dropped. Blocking.
void mark_migrated(const std::filesystem::path& game_dir);

}  // namespace tarvelin::minecraft
