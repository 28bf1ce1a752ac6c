/*
 * Refuses names and relative paths that could leave their folder, answering false or nothing.
 */
#include "minecraft/library_path.hpp"

#include "minecraft/game_path.hpp"

namespace tarvelin::minecraft {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
  // there.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::filesystem::path> contained_path(const std::filesystem::path& root, std::string_view relative) {
  if (!safe_game_path(root, relative)) return std::nullopt;
  return root / std::filesystem::path(relative);
}

}  // namespace tarvelin::minecraft
