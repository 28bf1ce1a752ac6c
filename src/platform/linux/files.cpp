/*
 * Wraps Linux file, folder, link and thread calls so that failures come back as an OsError holding
 * the errno value instead of being thrown. A File owns one descriptor, with -1 standing for none,
 * and closes it when destroyed. Opens by path and opens relative to a folder handle share one
 * helper, and so do the lookups of an entry's kind, size and time. For a file that appears under
 * its name only when complete, the order is create_unnamed_file, the writes, then
 * name_unnamed_file while the File is still open.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <linux/close_range.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "core/strings.hpp"

namespace tarvelin::platform {
namespace {

std::unexpected<OsError> os_fail(int code) { return std::unexpected(OsError{code}); }
// Reads errno, so it has to run before any other call that could change it.
std::unexpected<OsError> last_error() { return os_fail(errno); }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  info.kind = kind_of_mode(st.st_mode);
  // Negative sizes, and times before 1970 in the next field, become 0 instead of wrapping to huge
  // unsigned values.
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  // Drops the file type bits and keeps permissions, setuid, setgid and sticky: 0100644 becomes
  // 0644.
  info.mode = static_cast<unsigned>(st.st_mode & 07777);
  return info;
}

int open_flags(const OpenOptions& o) {
  int flags = O_CLOEXEC;
  if (o.folder) {
    // For a folder the access option is ignored. An O_PATH handle serves as a base for the _at
    // functions, but reading or flushing it fails with EBADF.
    flags |= O_DIRECTORY | (o.lookup_only ? O_PATH : O_RDONLY);
  } else {
    flags |= o.access == OpenOptions::Access::write ? O_WRONLY : O_RDONLY;
  }
  if (o.create) flags |= O_CREAT;
  // Exclusive has a defined meaning only together with create.
  if (o.exclusive) flags |= O_EXCL;
  if (o.truncate) flags |= O_TRUNC;
  if (o.append) flags |= O_APPEND;
  // Guards just the last component of the path; links in earlier components are still followed.
  if (o.no_follow) flags |= O_NOFOLLOW;
  // Lets the open of a pipe for reading return without waiting for a writer. The flag then stays
  // on the descriptor until wait_on_io clears it.
  if (o.no_wait) flags |= O_NONBLOCK;
  return flags;
}

// Retries when a signal interrupts the open. An absolute name makes the kernel ignore dir_fd, and
// the mode matters only when a file is created, where the umask still cuts it down.
FileResult<File> open_in(int dir_fd, const char* name, const OpenOptions& options) {
  for (;;) {
    const int fd = ::openat(dir_fd, name, open_flags(options), static_cast<mode_t>(options.mode));
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return last_error();
  }
}

FileResult<EntryInfo> stat_in(int dir_fd, const char* name, bool follow) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return info_of(st);
  // Nothing at the name is an answer, not a failure: the caller gets a default EntryInfo. ENOTDIR
  // arises when a component before the last is not a folder. With follow set, a dangling link also
  // ends up here.
  if (errno == ENOENT || errno == ENOTDIR) return EntryInfo{};
  return last_error();
}

EntryKind kind_of_type(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::folder;
    case DT_LNK: return EntryKind::link;
    // DT_UNKNOWN lands here too, so list_folder tests for it separately.
    default: return EntryKind::other;
  }
}

}  // namespace

std::string OsError::message() const { return std::strerror(code); }
std::string OsError::text() const { return os_error_text(code); }
// Narrower than stat_in, which also counts ENOTDIR as nothing there.
bool OsError::is_missing() const { return code == ENOENT; }
bool OsError::is_existing() const { return code == EEXIST; }

std::string os_error_text(int code) { return cat(std::strerror(code), " (os error ", code, ")"); }

// Leaves -1 in the source so that its destructor does not close the descriptor that moved here.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() {
  // An error from this close is lost; a caller that needs to know calls close() first.
  if (fd_ >= 0) ::close(fd_);
}

FileStatus File::close() {
  // Cleared before the system call, so a second close() or the destructor does nothing even when
  // this one fails.
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  // Linux releases the descriptor even when close fails; it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

// May return fewer bytes than asked for; 0 for a non-zero size means the end of the file.
FileResult<std::size_t> File::read_some(void* data, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

// Leaves the file position alone, so several threads can read through one File at their own
// offsets.
FileResult<std::size_t> File::read_at(void* data, std::size_t size, std::uint64_t offset) const {
  for (;;) {
    const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

FileResult<std::string> File::read_rest() const {
  std::string out;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  // The size is just a hint for the reservation: files in /proc report 0, and a file can grow
  // while it is read. Only a read of 0 bytes ends the loop.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  // Takes 64 KiB of the calling thread's stack, which counts when run_on_thread is given a small
  // one.
  char buf[65536];
  for (;;) {
    auto n = read_some(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

// Repeats the write until all bytes are taken: if 4096 of 10000 go through, the next round starts
// at byte 4096 with 5904 left. After an error the earlier part stays written. Empty input succeeds
// without a system call.
FileStatus File::write_all(std::string_view bytes) const {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // No progress and no errno would otherwise keep the loop running forever.
    if (n == 0) return os_fail(EIO);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Like write_all, but the offset has to advance by hand because pwrite does not move the file
// position. On a file opened with append, Linux ignores the offset and writes at the end.
FileStatus File::write_all_at(std::string_view bytes, std::uint64_t offset) const {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  auto at = static_cast<off_t>(offset);
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return os_fail(EIO);
    p += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// A length beyond the current end extends the file with zero bytes. The file position does not
// move.
FileStatus File::truncate(std::uint64_t length) const {
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return {};
    if (errno != EINTR) return last_error();
  }
}

// Covers this file's data and metadata, not the entry that names it in its folder; flush_folder
// does that.
FileStatus File::flush() const {
  if (::fsync(fd_) == 0) return {};
  return last_error();
}

FileStatus File::flush_file_system() const {
  if (::syncfs(fd_) == 0) return {};
  return last_error();
}

FileResult<EntryInfo> File::info() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return last_error();
  return info_of(st);
}

FileStatus File::wait_on_io() const {
  // F_SETFL replaces all the status flags it can change, so the current ones are read first;
  // otherwise O_APPEND would be lost.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) return last_error();
  if (::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return {};
}

// A length of 0 means up to the end of the file. This is advice to the kernel, so its result does
// not matter.
void File::advise_sequential() const { (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

FileResult<File> open_file(const std::filesystem::path& path, const OpenOptions& options) {
  return open_in(AT_FDCWD, path.c_str(), options);
}

FileResult<File> open_file(const char* path, const OpenOptions& options) { return open_in(AT_FDCWD, path, options); }

FileResult<File> open_file_at(const File& folder, const std::filesystem::path& name, const OpenOptions& options) {
  return open_in(folder.native(), name.c_str(), options);
}

FileResult<File> open_file_at(const File& folder, const char* name, const OpenOptions& options) {
  return open_in(folder.native(), name, options);
}

FileResult<File> open_folder(const std::filesystem::path& path, bool no_follow) {
  OpenOptions options;
  options.folder = true;
  options.no_follow = no_follow;
  return open_file(path, options);
}

FileResult<File> open_folder_at(const File& parent, const std::string& name) {
  OpenOptions options;
  options.folder = true;
  options.no_follow = true;
  return open_file_at(parent, name, options);
}

// The umask reduces the mode, and an entry already at the name gives EEXIST, which is_existing
// recognises.
FileStatus make_folder_at(const File& parent, const std::string& name, unsigned mode) {
  if (::mkdirat(parent.native(), name.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  return last_error();
}

bool names_are_case_sensitive() noexcept { return true; }

FileResult<File> create_fresh_file(const std::filesystem::path& path, unsigned mode) {
  OpenOptions options;
  options.access = OpenOptions::Access::write;
  options.create = true;
  options.exclusive = true;
  options.no_follow = true;
  options.mode = mode;
  // Mostly nothing is at the name: an exclusive create cannot go through anything planted
  // there, so it is safe in one call. Only an entry in the way costs the removal below.
  auto fresh = open_in(AT_FDCWD, path.c_str(), options);
  if (fresh || fresh.error().code != EEXIST) return fresh;
  // A bare name such as "a.txt" has an empty parent, so the current folder stands in for it.
  const std::filesystem::path parent = path.parent_path();
  auto folder = open_folder(parent.empty() ? std::filesystem::path(".") : parent);
  if (!folder) return std::unexpected(folder.error());
  const std::string name = path.filename().string();
  // Removes the entry itself, so a link goes and its target stays. A folder at the name is refused
  // and the error returned; ENOENT means that it vanished in the meantime.
  if (::unlinkat(folder->native(), name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  // Uses the same folder handle as the removal, so both act on one folder even if the path is
  // renamed between them. Still exclusive: if the name is taken again, this returns EEXIST rather
  // than looping.
  return open_file_at(*folder, name, options);
}

FileResult<File> create_unnamed_file(const std::filesystem::path& folder, unsigned mode) {
  // Naming such a file goes through /proc (below); without it none is made.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  // The same code that a file system without O_TMPFILE gives, so callers can handle both cases
  // alike.
  if (!can_name) return os_fail(EOPNOTSUPP);
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return last_error();
  return File(fd);
}

FileStatus name_unnamed_file(const File& file, const std::filesystem::path& path) {
  // Linking the descriptor itself needs a privilege; its entry in /proc names it for anyone.
  const std::string own = cat("/proc/self/fd/", file.native());
  // The /proc entry is a link, so it must be followed to reach the file. An existing path is not
  // replaced but gives EEXIST, and the path must be on the file's own file system.
  if (::linkat(AT_FDCWD, own.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  return last_error();
}

FileResult<std::pair<File, std::filesystem::path>> create_unique_file(const std::filesystem::path& folder,
                                                                      std::string_view prefix) {
  // mkostemp overwrites the six X in place, so this string must be writable and holds the real
  // path afterwards. The file is opened for reading and writing with mode 0600.
  std::string name = (folder / cat(prefix, "XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return last_error();
  return std::pair<File, std::filesystem::path>(File(fd), std::filesystem::path(name));
}

FileResult<EntryInfo> entry_info(const std::filesystem::path& path) { return stat_in(AT_FDCWD, path.c_str(), false); }

FileResult<EntryInfo> target_info(const std::filesystem::path& path) { return stat_in(AT_FDCWD, path.c_str(), true); }

FileResult<EntryInfo> entry_info_at(const File& folder, const char* name, bool follow) {
  return stat_in(folder.native(), name, follow);
}

FileResult<std::vector<ListedEntry>> list_folder(const File& folder) {
  // The listing reads through its own descriptor, so the caller's stays as it was.
  const int fd = ::openat(folder.native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    // Saved because close may change errno. The descriptor is still ours here; once fdopendir
    // succeeds, closedir closes it.
    const int e = errno;
    ::close(fd);
    return os_fail(e);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  std::vector<ListedEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and errno tells them apart only if it
    // was cleared before.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return last_error();
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = kind_of_type(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing.
      struct stat st {};
      kind = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of_mode(st.st_mode) : EntryKind::missing;
      if (kind == EntryKind::missing) continue;  // gone since the listing
    }
    entries.push_back({std::string(name), kind});
  }
  // readdir gives no useful order, so sorting makes the result repeatable.
  std::sort(entries.begin(), entries.end());
  return entries;
}


FileStatus remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return last_error();
}

FileStatus remove_file_at(const File& folder, const std::string& name) {
  // Accepts a single component only, so the removal stays inside the folder: "a/b" and ".." give
  // EINVAL.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return os_fail(EINVAL);
  if (::unlinkat(folder.native(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return last_error();
}

// Replaces an existing file at the new name in one step; between file systems it fails with EXDEV.
FileStatus rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return last_error();
}

FileStatus make_folder(const std::filesystem::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return {};
  return last_error();
}

FileResult<std::string> read_link(const std::filesystem::path& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return last_error();
    // readlink cuts a long target without an error, so a completely filled buffer may be
    // incomplete. A 300-byte target returns 256 first, then 300 once the buffer has 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The target is stored as given and need not exist; a relative one is resolved from the link's
// folder.
FileStatus make_link(const std::string& target, const std::filesystem::path& path) {
  if (::symlink(target.c_str(), path.c_str()) == 0) return {};
  return last_error();
}

FileStatus make_link_at(const std::string& target, const File& folder, const std::string& name) {
  if (::symlinkat(target.c_str(), folder.native(), name.c_str()) == 0) return {};
  return last_error();
}

FileStatus make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& path) {
  if (::link(existing.c_str(), path.c_str()) == 0) return {};
  return last_error();
}

// Makes creations, renames and removals in the folder durable, which flushing the files alone does
// not promise.
FileStatus flush_folder(const std::filesystem::path& folder) {
  auto open = open_folder(folder.empty() ? std::filesystem::path(".") : folder);
  if (!open) return std::unexpected(open.error());
  return open->flush();
}

FileStatus random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < size) {
    // Large requests can be filled partly or interrupted, so the loop asks for the rest. After an
    // error the buffer may be partly filled.
    const ssize_t n = ::getrandom(p + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

FileStatus run_on_thread(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  // The pthread functions return their error code and do not set errno, hence os_fail(rc) and not
  // last_error().
  if (int rc = pthread_attr_init(&attr); rc != 0) return os_fail(rc);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto start = [](void* raw) -> void* {
    (*static_cast<const std::function<void()>*>(raw))();
    return nullptr;
  };
  pthread_t thread;
  // Passes the address of the caller's function without copying it; the join below keeps it alive
  // until the thread is done. The thread only reads it, through a const pointer again.
  const int rc = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_fail(rc);
  pthread_join(thread, nullptr);
  return {};
}

// Runs body on up to count threads while beside runs on the calling one, and returns how many
// threads started. All share one body, so it must allow concurrent calls. Body must not rely on
// the caller's descriptors from 3 up, as they are normally closed in its thread.
std::size_t run_beside_with_own_descriptors(std::size_t count, const std::function<void()>& body,
                                            const std::function<void()>& beside) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&body] {
        // A copy of the whole table would keep every descriptor open here that another thread
        // closes meanwhile (a socket's end, a pipe's writer) until this thread ends, so only
        // the standard streams come along. Refused (an old kernel): the shared table serves.
        (void)::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_UNSHARE);
        body();
      });
    } catch (const std::system_error&) {
      // Fewer threads are accepted: beside still runs, even when none started.
      break;
    }
  }
  beside();
  // The threads hold a reference to body, so they must end before this function returns.
  for (auto& thread : threads) thread.join();
  return threads.size();
}

}  // namespace tarvelin::platform
