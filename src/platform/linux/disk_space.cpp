#include "platform/disk_space.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

Status flush_file_system(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(files::os_error_text(errno));
  int rc = ::syncfs(fd);
  int error = errno;
  ::close(fd);
  if (rc != 0) return fail(files::os_error_text(error));
  return {};
}

}  // namespace tarvelin::platform
