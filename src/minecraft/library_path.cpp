#include "minecraft/library_path.hpp"

namespace tarvelin::minecraft {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::filesystem::path> contained_path(const std::filesystem::path& root, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  // A backslash is a separator on the Windows build, so "..\\x" must not slip through there.
  if (relative.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return std::nullopt;
  std::string_view rest = relative;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::filesystem::path joined(relative);
  if (joined.has_root_name() || joined.has_root_directory()) return std::nullopt;
  return root / joined;
}

}  // namespace tarvelin::minecraft
