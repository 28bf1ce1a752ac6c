#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "core/safe_write.hpp"

namespace tarvelin::platform {

Result<std::uint64_t> available_disk_bytes(const std::filesystem::path& path) {
  struct statvfs figures {};
  int rc = 0;
  do {
    rc = ::statvfs(path.c_str(), &figures);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(files::os_error_text(errno));
  return static_cast<std::uint64_t>(figures.f_bavail) * static_cast<std::uint64_t>(figures.f_frsize);
}

}  // namespace tarvelin::platform
