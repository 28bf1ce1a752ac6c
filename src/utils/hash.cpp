#include "utils/hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/blake3.hpp"
#include "core/digest.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"

namespace tarvelin::utils {
namespace {

std::string os_error(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  return cat(text, " (os error ", code, ")");
}

constexpr const char* kNotAFile = "Not a regular file";

// An open file read front to back in pieces of at most `kHashReadSize` bytes.
class Reader {
 public:
  // A named pipe or a device in place of a file would make opening or reading wait forever (or
  // never end), stalling whoever hashes a folder that others can write to; such entries are
  // refused without waiting. A folder is opened and fails on its first read, as files do.
  static Result<Reader> open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_error(errno));
    Reader reader(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) return fail(os_error(errno));
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return fail(kNotAFile);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return reader;
  }

  int fd() const { return fd_; }

  Reader(Reader&& other) noexcept : fd_(std::exchange(other.fd_, -1)), buf_(std::move(other.buf_)) {}
  Reader& operator=(Reader&&) = delete;
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Hands every piece to `sink` until the end of the file.
  template <class Sink>
  Status each_piece(Sink&& sink) {
    if (!buf_) buf_ = std::make_unique_for_overwrite<unsigned char[]>(kHashReadSize);
    for (;;) {
      ssize_t got = ::read(fd_, buf_.get(), kHashReadSize);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      if (got == 0) return {};
      sink(buf_.get(), static_cast<std::size_t>(got));
    }
  }

 private:
  explicit Reader(int fd) : fd_(fd) {}
  int fd_;
  std::unique_ptr<unsigned char[]> buf_;
};

Result<std::string> file_digest_hex(Reader& reader, digest::Algorithm algorithm) {
  digest::Hasher hasher(algorithm);
  Status read = reader.each_piece([&](const unsigned char* data, std::size_t size) { hasher.update(data, size); });
  if (!read) return fail(read.error());
  return hasher.finish_hex();
}

Result<std::string> file_blake3_hex(Reader& reader) {
  blake3::Hasher hasher;
  Status read = reader.each_piece([&](const unsigned char* data, std::size_t size) { hasher.update(data, size); });
  if (!read) return fail(read.error());
  return digest::to_hex(hasher.finalize());
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto reader = Reader::open(path);
  if (!reader) return fail(reader.error());
  return file_digest_hex(*reader, digest::Algorithm::Sha256);
}

Result<StampedDigest> sha256_file_stamped(const std::filesystem::path& path) {
  auto reader = Reader::open(path);
  if (!reader) return fail(reader.error());
  auto before = platform::descriptor_status(reader->fd());
  if (!before) return fail(os_error(before.error().value()));
  auto digest = file_digest_hex(*reader, digest::Algorithm::Sha256);
  if (!digest) return fail(digest.error());
  auto after = platform::descriptor_status(reader->fd());
  if (!after) return fail(os_error(after.error().value()));
  return StampedDigest{std::move(*digest), *before, *after};
}

Result<bool> verify_file_digest(const std::filesystem::path& path, std::string_view expected) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return false;

  // Only ASCII letters need folding: no other character lower-cases to a hexadecimal digit, so
  // a text holding one can never match either way.
  std::string_view trimmed = text::trim(expected);
  if (trimmed.starts_with("b3:")) {
    std::string want = text::ascii_lower(text::trim(trimmed.substr(3)));
    auto reader = Reader::open(path);
    if (!reader) return fail(reader.error());
    auto got = file_blake3_hex(*reader);
    if (!got) return fail(got.error());
    return *got == want;
  }

  std::string want = text::ascii_lower(trimmed);
  auto reader = Reader::open(path);
  if (!reader) return fail(reader.error());
  digest::Algorithm algorithm;
  if (want.size() == 64) {
    algorithm = digest::Algorithm::Sha256;
  } else if (want.size() == 40) {
    algorithm = digest::Algorithm::Sha1;
  } else {
    return false;
  }
  auto got = file_digest_hex(*reader, algorithm);
  if (!got) return fail(got.error());
  return *got == want;
}

}  // namespace tarvelin::utils
