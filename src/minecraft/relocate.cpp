#include "minecraft/relocate.hpp"

namespace tarvelin::minecraft {

namespace fs = std::filesystem;

bool is_drive_root(const fs::path& path) {
  std::size_t components = 0;
  for (const auto& part : path.relative_path()) {
    if (!part.empty()) ++components;  // a trailing separator is no component
  }
  if (components == 0) return true;
  return !path.has_root_path() && components < 2;
}

}  // namespace tarvelin::minecraft
