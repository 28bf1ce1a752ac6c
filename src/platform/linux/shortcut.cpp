#include "platform/shortcut.hpp"

#include <system_error>

#include "core/safe_write.hpp"

namespace tarvelin::platform {

bool shortcut_exists(const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(file, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

Status write_shortcut(const std::filesystem::path& file, std::string_view content) {
  // The Desktop folder is the user's; a missing one is not made here.
  files::SafeWriteOptions options;
  options.create_parent = false;
  return files::write_file_safely(file, content, options);
}

}  // namespace tarvelin::platform
