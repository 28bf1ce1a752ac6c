#include "core/safe_write.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/strings.hpp"

namespace tarvelin::files {
namespace {

// One mutex per target path, so writers of the same file never share its temporary file.
std::shared_ptr<std::mutex> lock_for(const std::filesystem::path& target) {
  static std::mutex table_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> table;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(target, ec);
  if (ec) key = target;
  std::string name = key.lexically_normal().string();
  std::lock_guard guard(table_mutex);
  auto& slot = table[name];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  // Drop entries nobody holds any more, so the table stays small.
  for (auto it = table.begin(); it != table.end();) {
    it = it->second.expired() ? table.erase(it) : std::next(it);
  }
  return lock;
}

Status write_to(const std::filesystem::path& path, std::string_view content, mode_t mode, bool sync) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error_text(errno));
  Status result = write_all(fd, content);
  if (result && sync && ::fsync(fd) != 0) result = fail(os_error_text(errno));
  if (::close(fd) != 0 && result) result = fail(os_error_text(errno));
  return result;
}

Status create_parent(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

void sync_folder(const std::filesystem::path& target) {
  auto parent = target.parent_path();
  int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::string os_error_text(int error_number) { return cat(std::strerror(error_number), " (os error ", error_number, ")"); }

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension("json.tmp");
  return temp;
}

Status write_file_safely(const std::filesystem::path& target, std::string_view content,
                         const SafeWriteOptions& options) {
  if (options.create_parent) {
    if (auto s = create_parent(target); !s) return s;
  }
  const std::filesystem::path temp = temp_path_for(target);
  auto lock = lock_for(target);
  std::lock_guard guard(*lock);

  if (auto s = write_to(temp, content, options.mode, true); !s) {
    ::unlink(temp.c_str());
    return s;
  }
  if (options.remove_target_first && ::unlink(target.c_str()) != 0 && errno != ENOENT) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(e));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(e));
  }
  sync_folder(target);
  return {};
}

Status write_file_direct(const std::filesystem::path& target, std::string_view content, mode_t mode) {
  return write_to(target, content, mode, false);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(os_error_text(EISDIR));
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tarvelin::files
