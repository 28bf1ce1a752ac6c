#include "platform/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/safe_write.hpp"

namespace tarvelin::platform {
namespace fs = std::filesystem;

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OutputFile> create_output_file(const fs::path& path) {
  // O_NONBLOCK only for the open itself: a pipe planted at the path must not hold it up.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return fail(files::os_error_text(errno));
  OutputFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(files::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a plain file");
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(files::os_error_text(errno));
  return file;
}

namespace {

bool private_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

Result<fs::path> private_temp_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (private_folder(runtime)) return fs::path(runtime);
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
  fs::path folder = base / ("tarvelin-" + std::to_string(::getuid()));
  (void)::mkdir(folder.c_str(), 0700);
  if (!private_folder(folder)) return fail(folder.string() + ": not a private folder of this user");
  return folder;
}

}  // namespace tarvelin::platform
