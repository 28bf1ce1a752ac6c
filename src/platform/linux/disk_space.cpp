/*
 * Reads the file system's own figures for free room and, for the flush, opens the folder as a
 * `File` that carries out the wait, turning either failure into text.
 */
#include "platform/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>

#include "core/safe_write.hpp"
#include "platform/files.hpp"

namespace tarvelin::platform {

Result<std::uint64_t> available_disk_bytes(const std::filesystem::path& path) {
  struct statvfs figures {};
  int rc = 0;
  do {
    rc = ::statvfs(path.c_str(), &figures);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(files::os_error_text(errno));
  // `f_bavail` counts units of `f_frsize`: 1,000 units of 4,096 bytes give 4,096,000. Both are
  // widened before multiplying.
  return static_cast<std::uint64_t>(figures.f_bavail) * static_cast<std::uint64_t>(figures.f_frsize);
}

Status flush_file_system(const std::filesystem::path& path) {
  auto folder = open_folder(path);
  if (!folder) return fail(folder.error().text());
  if (auto flushed = folder->flush_file_system(); !flushed) return fail(flushed.error().text());
  return {};
}

}  // namespace tarvelin::platform
