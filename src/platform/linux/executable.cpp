#include "platform/executable.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/strings.hpp"

namespace tarvelin::platform {

Result<std::filesystem::path> current_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(cat("cannot read /proc/self/exe: ", std::strerror(errno)));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The kernel marks a replaced or removed executable this way; the path it started from is
  // what callers want (files beside it, the update's rename targets).
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(buffer).ends_with(kDeleted)) buffer.resize(buffer.size() - kDeleted.size());
  return std::filesystem::path(buffer);
}

}  // namespace tarvelin::platform
