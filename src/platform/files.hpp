#pragma once
// Files and folders: the one place that opens, reads, writes, lists and flushes them.
//
// A `File` owns one descriptor: move-only; dropping it closes quietly, `close()` reports a
// failed close (the only report of a lost write on some file systems). Every descriptor is
// close-on-exec. Failures answer an `OsError`: the error number, shown in the operating
// system's words ("No such file or directory (os error 2)").
//
// Writes follow one rule: an interrupted write is repeated, a short write continues where it
// stopped, and a write that takes no byte of a non-empty rest fails with EIO (it would never
// finish). Reads repeat interrupted calls only; a read answers what one system call gave.
//
// Nothing here logs. Any thread may call; every call blocks (run it on the blocking pool from
// tasks). Names in listings are bytes, sorted by their bytes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform {

struct OsError {
  int code = 0;
  // "No such file or directory (os error 2)".
  std::string text() const;
  // "No such file or directory".
  std::string message() const;
  bool is_missing() const;  // no such entry
  bool is_existing() const;  // an entry is already there
};

template <class T>
using FileResult = std::expected<T, OsError>;
using FileStatus = std::expected<void, OsError>;

// The text of an error number: "No such file or directory (os error 2)".
std::string os_error_text(int code);

enum class EntryKind { missing, file, folder, link, other };

// An entry's own metadata. `mode` holds the permission bits only; `mtime` is in whole seconds
// since the epoch (0 for earlier times).
struct EntryInfo {
  EntryKind kind = EntryKind::missing;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  unsigned mode = 0;
};

struct OpenOptions {
  enum class Access { read, write };
  Access access = Access::read;
  bool create = false;     // create the file when absent, with `mode` (less the umask)
  bool exclusive = false;  // with `create`: any entry already there, a link too, fails
  bool truncate = false;
  bool append = false;
  bool no_follow = false;     // a link at the last component fails instead of being followed
  bool no_wait = false;       // a pipe or device opens without waiting for its other end
  bool folder = false;        // only a folder opens (for listings and `*_at` calls)
  bool lookup_only = false;   // with `folder`: a handle for `*_at` calls only, no reading
  unsigned mode = 0644;

  // Writing a file over: created when absent (with `mode`), emptied when present, and a link
  // at the last component fails, so a planted link is never written through.
  static OpenOptions overwrite(unsigned mode = 0644) {
    OpenOptions options;
    options.access = Access::write;
    options.create = true;
    options.truncate = true;
    options.no_follow = true;
    options.mode = mode;
    return options;
  }
};

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  // The descriptor, still owned by this object (for libraries that read a descriptor).
  int native() const { return fd_; }

  FileStatus close();
  // Up to `size` bytes from the current position; 0 at the end.
  FileResult<std::size_t> read_some(void* data, std::size_t size) const;
  // Up to `size` bytes at `offset`, in one call; the position stays.
  FileResult<std::size_t> read_at(void* data, std::size_t size, std::uint64_t offset) const;
  // Everything from the current position to the end.
  FileResult<std::string> read_rest() const;
  FileStatus write_all(std::string_view bytes) const;
  FileStatus write_all_at(std::string_view bytes, std::uint64_t offset) const;
  FileStatus truncate(std::uint64_t length) const;
  // Waits until the file's data and metadata are on the disk.
  FileStatus flush() const;
  // Waits until everything written to the file system that holds this file (or folder) is on
  // the disk: one call after many writes instead of one flush per file.
  FileStatus flush_file_system() const;
  FileResult<EntryInfo> info() const;
  // Turns waiting reads and writes back on after an open with `no_wait`.
  FileStatus wait_on_io() const;
  // Tells the kernel the file is read front to back (read-ahead); a hint, never fails.
  void advise_sequential() const;

 private:
  int fd_ = -1;
};

FileResult<File> open_file(const std::filesystem::path& path, const OpenOptions& options = {});
// The same for a path already in the system's own form, for runs over many files that build
// their paths in one reused buffer (a `path` splits itself into components as it is made).
FileResult<File> open_file(const char* path, const OpenOptions& options = {});
// `name` relative to the open folder `folder` (one component or a relative path).
FileResult<File> open_file_at(const File& folder, const std::filesystem::path& name, const OpenOptions& options);
// The same for a name already in the system's own form (no `path` made per file).
FileResult<File> open_file_at(const File& folder, const char* name, const OpenOptions& options);
// The folder at `path`, for listings, flushes and `*_at` calls; a link there fails when
// `no_follow`.
FileResult<File> open_folder(const std::filesystem::path& path, bool no_follow = false);
// The folder `name` (one component) in the open folder `parent`, never through a link: a link
// there fails (ELOOP), so a walk from an already checked folder stays below it.
FileResult<File> open_folder_at(const File& parent, const std::string& name);
// One folder `name` in the open folder `parent`; an existing entry fails with `is_existing()`.
FileStatus make_folder_at(const File& parent, const std::string& name, unsigned mode = 0755);

// Whether two names that differ only in letter case are two different entries on the file
// systems this build runs on (then only the exact bytes name an entry).
bool names_are_case_sensitive() noexcept;

// A new empty file at `path` that is sure to be the caller's own: it is always created
// exclusively, so nothing at the name is ever followed or written through; a leftover entry at
// the name (a file, a link, anything but a folder) is removed first and the file created
// relative to the then opened parent folder. For temporary names that another program may
// have planted a link at.
FileResult<File> create_fresh_file(const std::filesystem::path& path, unsigned mode = 0644);
// A new file in `folder` that has no name yet: nothing in the folder changes until
// `name_unnamed_file` gives it one, and closing it before that leaves nothing behind. Fails
// where the file system cannot make such a file.
FileResult<File> create_unnamed_file(const std::filesystem::path& folder, unsigned mode = 0644);
// Gives a file of `create_unnamed_file` the name `path`; an entry already there (a link
// included, which is never followed) fails with `is_existing()`.
FileStatus name_unnamed_file(const File& file, const std::filesystem::path& path);
// A new file with a unique name "<prefix>XXXXXX" in `folder`; answers it and its path.
FileResult<std::pair<File, std::filesystem::path>> create_unique_file(const std::filesystem::path& folder,
                                                                      std::string_view prefix);

// The entry's own metadata (a link is not followed); a missing entry is kind `missing`.
FileResult<EntryInfo> entry_info(const std::filesystem::path& path);
// What `path` leads to (links followed); a missing target is kind `missing`.
FileResult<EntryInfo> target_info(const std::filesystem::path& path);
// `name` in the open folder, its own metadata or (with `follow`) what it leads to.
FileResult<EntryInfo> entry_info_at(const File& folder, const char* name, bool follow = false);

struct ListedEntry {
  std::string name;
  EntryKind kind;  // the entry's own kind: a link is `link`
  bool operator<(const ListedEntry& other) const { return name < other.name; }
};
// The folder's entries but "." and "..", sorted by name bytes.
FileResult<std::vector<ListedEntry>> list_folder(const File& folder);

// Removes a non-folder entry (a link itself, never its target); a missing entry is success.
FileStatus remove_file(const std::filesystem::path& path);
// The same for `name` (one component) in the open folder `folder`: a link is removed as the
// link, a folder there fails.
FileStatus remove_file_at(const File& folder, const std::string& name);
FileStatus rename_entry(const std::filesystem::path& from, const std::filesystem::path& to);
// One folder; an existing entry fails with `is_existing()`.
FileStatus make_folder(const std::filesystem::path& path, unsigned mode = 0755);
FileResult<std::string> read_link(const std::filesystem::path& path);
FileStatus make_link(const std::string& target, const std::filesystem::path& path);
// The same as `name` (one component) in the open folder `folder`.
FileStatus make_link_at(const std::string& target, const File& folder, const std::string& name);
FileStatus make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& path);

// Waits until the folder's entries (new names, renames) are on the disk.
FileStatus flush_folder(const std::filesystem::path& folder);

// Fills `out` from the kernel's random source.
FileStatus random_bytes(void* out, std::size_t size);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
// Errors: the thread could not be started.
FileStatus run_on_thread(std::size_t stack_bytes, const std::function<void()>& body);

// Runs `body` on each of `count` new threads while the calling thread runs `beside`, and
// answers once all have ended: how many threads were started (fewer when the system refuses
// one; `body` then runs fewer times, so it should take its work from a shared queue). Each
// new thread starts with a descriptor table of its own that holds only the standard streams:
// its opens and closes then take no lock the process's other threads share, and its reads
// skip the work a shared table costs. What it opens is seen by no other thread and closed when
// the thread ends, and it cannot use a descriptor opened elsewhere: `body` opens what it needs
// itself. A thread that cannot have its own table runs with the shared one. Neither `body`
// nor `beside` may throw.
std::size_t run_beside_with_own_descriptors(std::size_t count, const std::function<void()>& body,
                                            const std::function<void()>& beside);

}  // namespace tarvelin::platform
