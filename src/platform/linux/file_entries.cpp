/*
 * Looks up, lists, moves, copies and removes entries through system calls relative to open folder
 * descriptors. A path is split once by `open_parent`; from there `remove_at` and `copy_at` recurse
 * by descriptor and single name, so a path changed meanwhile cannot redirect them. Moves go
 * through `rename_no_replace_in`, which falls back to a hard link and then to a claimed name where
 * the file system cannot refuse to replace. The one shared state is the atomic test switch that
 * forces this fallback.
 */
#include "platform/file_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

namespace tarvelin::platform {
namespace {

namespace fs = std::filesystem;

// Must run before any further system call or cleanup, since those may overwrite `errno`.
std::error_code last_error() { return {errno, std::generic_category()}; }

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Closes the descriptor held so far before taking the other's; `folder_lies_within` relies on
  // this to climb without piling up open descriptors.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Never answers `missing`: an absent entry reaches callers as an error code instead.
EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

// Past the year 2262 the count no longer fits: it stays at the largest (or smallest) value.
std::int64_t nanoseconds(const timespec& t) {
  std::int64_t ns = 0;
  // Both steps are checked: 1 s and 5 ns give 1,000,000,005, while 9,300,000,000 s overflows the
  // multiplication and is clamped. `modified_s` still tells such times apart.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(t.tv_nsec), &ns)) {
    return t.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

// The folder holding `path` opened as the start of a no-follow walk, and the entry's name in it.
// The folder itself may be reached through links: only what lies below it is guarded.
std::expected<std::pair<Fd, std::string>, std::error_code> open_parent(const fs::path& path) {
  std::string name = path.filename().native();
  // A path with a trailing slash such as "mods/" has an empty filename and is refused here, as are
  // "." and "..", which name no entry that could be removed or created in the parent.
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(last_error());
  return std::pair{std::move(dir), std::move(name)};
}

// The names in an open folder; takes the descriptor over.
std::expected<std::vector<std::string>, std::error_code> names_in(Fd folder) {
  DIR* dir = ::fdopendir(folder.get());
  if (!dir) return std::unexpected(last_error());
  // From here `closedir` owns the descriptor, so `folder` must let go or it would be closed twice.
  // Had `fdopendir` failed, `folder` would still close it.
  folder.release();
  std::unique_ptr<DIR, int (*)(DIR*)> guard(dir, ::closedir);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    // `readdir` answers null both at the end and on an error, and only `errno` tells them apart,
    // so it is cleared before each call in case storing the name has set it.
    errno = 0;
  }
  if (errno != 0) return std::unexpected(last_error());
  std::sort(names.begin(), names.end());
  return names;
}

// Deletes depth first: a non-folder is unlinked at once, a folder is emptied through its own
// descriptor and then removed by name. The first failure stops the work, and what was already
// deleted stays deleted.
std::error_code remove_at(int dir, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) return last_error();
    return {};
  }
  Fd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return last_error();  // swapped for a link meanwhile: ELOOP/ENOTDIR, left alone
  // `names_in` closes the descriptor it is given, while `folder` is still needed to reach the
  // children, so the listing gets a duplicate.
  Fd walk(::dup(folder.get()));
  if (!walk) return last_error();
  auto names = names_in(std::move(walk));
  if (!names) return names.error();
  for (const auto& child : *names) {
    // A child that vanished since the listing is already in the wanted state, so only other errors
    // end the removal.
    if (auto ec = remove_at(folder.get(), child); ec && ec != std::errc::no_such_file_or_directory) return ec;
  }
  // Fails if another program added an entry after the listing, because only an empty folder can be
  // removed this way.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return last_error();
  return {};
}

std::error_code copy_bytes(int in, int out) {
  constexpr std::size_t kPiece = 1 << 20;
  auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    ssize_t got = ::read(in, buffer.get(), kPiece);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) return {};
    // A write may take fewer bytes than asked: if 300 of 1,000 are taken, the next call starts at
    // byte 300 with 700 left.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += put;
    }
  }
}

// Copies one entry by its kind and calls itself for the children of a folder. Nothing made before
// a failure is removed here.
std::error_code copy_at(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name) {
  struct stat info {};
  if (::fstatat(from_dir, from_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (S_ISLNK(info.st_mode)) {
    // The spare byte reveals a target that grew since the look-up: for a size of 10 the buffer
    // holds 11, and a read that fills all 11 may be cut off, so it is answered as "try again"
    // rather than copied short.
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(from_dir, from_name.c_str(), target.data(), target.size());
    if (n < 0) return last_error();
    if (static_cast<std::size_t>(n) >= target.size()) return std::make_error_code(std::errc::resource_unavailable_try_again);
    target.resize(static_cast<std::size_t>(n));
    if (::symlinkat(target.c_str(), to_dir, to_name.c_str()) != 0) return last_error();
    return {};
  }
  if (S_ISREG(info.st_mode)) {
    // `O_NONBLOCK` keeps the open from hanging should a pipe have taken the file's place since the
    // look-up; `O_NOFOLLOW` makes a link there fail.
    Fd in(::openat(from_dir, from_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in) return last_error();
    Fd out(::openat(to_dir, to_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 07777));
    if (!out) return last_error();
    if (auto ec = copy_bytes(in.get(), out.get())) return ec;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    (void)::futimens(out.get(), times);  // the player's own dates, where the system allows
    if (::fsync(out.get()) != 0) return last_error();
    // Closed by hand because the destructor would drop a failed close; `release` first, so that
    // the destructor does not close the number again.
    if (::close(out.release()) != 0) return last_error();
    return {};
  }
  if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_supported);
  Fd source(::openat(from_dir, from_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) return last_error();
  // The owner's full rights are added so the children can be created inside: a source folder of
  // mode 0555 is made as 0755, less the umask, and keeps that mode afterwards.
  if (::mkdirat(to_dir, to_name.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) return last_error();
  Fd target(::openat(to_dir, to_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target) return last_error();
  Fd walk(::dup(source.get()));
  if (!walk) return last_error();
  auto names = names_in(std::move(walk));
  if (!names) return names.error();
  for (const auto& child : *names) {
    if (auto ec = copy_at(source.get(), child, target.get(), child)) return ec;
  }
  return {};
}

EntryStatus status_of(const struct stat& info) {
  EntryStatus status;
  status.kind = kind_of(info.st_mode);
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.inode = static_cast<std::uint64_t>(info.st_ino);
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modified_ns = nanoseconds(info.st_mtim);
  status.modified_s = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  status.changed_ns = nanoseconds(info.st_ctim);
  return status;
}

std::atomic<bool> g_no_replace_unsupported{false};

// Hard links are refused (FAT, some user-space and network mounts): the answer is not that an
// entry is in the way.
bool hard_links_refused(int e) { return e == EPERM || e == EOPNOTSUPP || e == ENOSYS || e == EMLINK || e == EINVAL; }

// Claims `to` with a new entry of the kind of the source (an empty folder for a folder, an
// empty file otherwise), then renames over the claim, which replaces nothing but it. A claim
// the rename did not take is removed again while it is still the one made here.
std::error_code rename_over_claim(int from_dir, const char* from, bool folder, int to_dir, const char* to) {
  if (folder) {
    if (::mkdirat(to_dir, to, 0700) != 0) return last_error();
  } else {
    Fd claim(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim) return last_error();
  }
  // Remembers the claim's device and inode, so that a failed rename deletes only this entry and
  // not one another program has put at the name since.
  struct stat claimed {};
  const bool known = ::fstatat(to_dir, to, &claimed, AT_SYMLINK_NOFOLLOW) == 0;
  // A folder can only be renamed over an empty folder, so a claim that someone has filled
  // meanwhile makes this fail instead of losing its content.
  if (::renameat(from_dir, from, to_dir, to) == 0) return {};
  const std::error_code failed = last_error();
  struct stat now {};
  if (known && ::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == claimed.st_dev &&
      now.st_ino == claimed.st_ino) {
    (void)::unlinkat(to_dir, to, folder ? AT_REMOVEDIR : 0);
  }
  return failed;
}

// A no-replace rename on a file system that has none.
std::error_code rename_without_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat info {};
  if (::fstatat(from_dir, from, &info, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  const bool folder = S_ISDIR(info.st_mode);
  if (!folder) {
    // A link is linked as itself (no AT_SYMLINK_FOLLOW); an existing `to` fails with EEXIST.
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
      if (::unlinkat(from_dir, from, 0) == 0) return {};
      // Saved before the clean-up can change `errno`. The new name is then taken away again,
      // leaving the entry under its old name only.
      const std::error_code failed = last_error();
      (void)::unlinkat(to_dir, to, 0);
      return failed;
    }
    // Errors such as EEXIST or EXDEV are real answers for the caller; only a refusal of hard links
    // as such goes on to the claim.
    if (!hard_links_refused(errno)) return last_error();
  }
  return rename_over_claim(from_dir, from, folder, to_dir, to);
}

std::error_code rename_no_replace_in(int from_dir, const char* from, int to_dir, const char* to) {
  if (!g_no_replace_unsupported.load()) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return {};
    // EINVAL also comes back when a folder is moved into itself; the fallback's rename then fails
    // too, and its claim is removed.
    if (errno != EINVAL) return last_error();
  }
  return rename_without_no_replace(from_dir, from, to_dir, to);
}

}  // namespace

std::expected<EntryStatus, std::error_code> entry_status(const fs::path& path, bool follow_links) {
  struct stat info {};
  int rc = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return std::unexpected(last_error());
  return status_of(info);
}

std::expected<EntryStatus, std::error_code> entry_status_at(const File& folder, const std::string& name,
                                                            bool follow_links) {
  struct stat info {};
  if (::fstatat(folder.native(), name.c_str(), &info, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  return status_of(info);
}

std::expected<EntryStatus, std::error_code> descriptor_status(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  return status_of(info);
}

std::expected<std::vector<std::string>, std::error_code> list_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(last_error());
  return names_in(std::move(dir));
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  return rename_no_replace_in(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

std::error_code rename_no_replace_at(const File& from_folder, const std::string& from, const File& to_folder,
                                     const std::string& to) {
  return rename_no_replace_in(from_folder.native(), from.c_str(), to_folder.native(), to.c_str());
}

void set_no_replace_rename_unsupported_for_tests(bool unsupported) { g_no_replace_unsupported = unsupported; }

std::error_code rename_entry_at(const File& folder, const std::string& from, const std::string& to) {
  if (::renameat(folder.native(), from.c_str(), folder.native(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code remove_entry_at(const File& folder, const std::string& name) {
  // A slash would let the name reach beyond the open folder, so just a single component is
  // accepted.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::make_error_code(std::errc::invalid_argument);
  return remove_at(folder.native(), name);
}

// Compares device and inode at each step up through "..". Any failure answers false, so true means
// that `root` was really met.
bool folder_lies_within(const File& folder, const File& root) {
  struct stat top {};
  if (::fstat(root.native(), &top) != 0) return false;
  // A duplicate, because the loop closes each descriptor as it climbs and the caller's `folder`
  // must stay open.
  Fd current(::fcntl(folder.native(), F_DUPFD_CLOEXEC, 0));
  // Deeper than any real tree: a folder moved about while it is climbed ends the search.
  for (int depth = 0; current && depth < 4096; ++depth) {
    struct stat here {};
    if (::fstat(current.get(), &here) != 0) return false;
    if (here.st_dev == top.st_dev && here.st_ino == top.st_ino) return true;
    Fd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return false;
    struct stat above {};
    if (::fstat(parent.get(), &above) != 0) return false;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return false;  // the file system's root
    current = std::move(parent);
  }
  return false;
}

std::error_code remove_entry(const fs::path& path) {
  auto parent = open_parent(path);
  if (!parent) return parent.error();
  return remove_at(parent->first.get(), parent->second);
}

// Both parents are opened before anything is created, so an unusable `to` fails without leaving a
// trace.
std::error_code copy_entry(const fs::path& from, const fs::path& to) {
  auto source = open_parent(from);
  if (!source) return source.error();
  auto target = open_parent(to);
  if (!target) return target.error();
  return copy_at(source->first.get(), source->second, target->first.get(), target->second);
}

}  // namespace tarvelin::platform
