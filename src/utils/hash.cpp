#include "utils/hash.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "core/blake3.hpp"
#include "core/digest.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/mapped_read.hpp"

namespace tarvelin::utils {
namespace {

constexpr const char* kNotAFile = "Not a regular file";

// A named pipe or a device in place of a file would make opening or reading wait forever (or
// never end), stalling whoever hashes a folder that others can write to; such entries are
// refused without waiting. A folder is opened and fails on its first read, as files do.
// `folder`, when given, is where `path` (then one name) is opened, never through a link.
// `opened`, when given, receives what the descriptor looked like once opened, even when the
// entry is refused after that look.
template <class Path>
Result<platform::File> open_for_hashing(const Path& path, const platform::File* folder = nullptr,
                                        std::optional<platform::EntryStatus>* opened = nullptr) {
  platform::OpenOptions options;
  options.no_wait = true;
  options.no_follow = folder != nullptr;
  auto file = folder ? platform::open_file_at(*folder, path, options) : platform::open_file(path, options);
  if (!file) return fail(file.error().text());
  auto looked = platform::descriptor_status(file->native());
  if (!looked) return fail(platform::os_error_text(looked.error().value()));
  if (opened) *opened = *looked;
  if (looked->kind != platform::EntryKind::file && looked->kind != platform::EntryKind::folder) return fail(kNotAFile);
  // Reads of a regular file never wait on the no-wait flag, so only a folder needs it cleared;
  // and a file read in one piece has no read-ahead to widen.
  if (looked->kind != platform::EntryKind::file) (void)file->wait_on_io();
  if (looked->size > kHashReadSize) file->advise_sequential();
  return std::move(*file);
}

// The read buffer and the SHA-256 context of this thread, kept for the thread's life: a check
// of many small files then allocates nothing per file, and its threads never meet on the
// allocator's locks. The pool's threads end when they rest, and their buffers with them.
struct ThreadHashing {
  std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashReadSize);
  digest::Hasher sha256{digest::Algorithm::Sha256};
};

ThreadHashing& thread_hashing() {
  thread_local ThreadHashing hashing;
  return hashing;
}

// Hands every piece of at most `kHashReadSize` bytes from `offset` on to `sink` until the end
// of the file.
template <class Sink>
Status each_piece(const platform::File& file, std::uint64_t offset, Sink&& sink) {
  unsigned char* buf = thread_hashing().buffer.get();
  for (;;) {
    auto got = file.read_at(buf, kHashReadSize, offset);
    if (!got) return fail(got.error().text());
    if (*got == 0) return {};
    sink(buf, *got);
    offset += *got;
  }
}

// The digest in lower-case hexadecimal into `hex`, through this thread's hasher: nothing is
// allocated per file.
Status file_sha256_into(const platform::File& file, std::array<char, 64>& hex) {
  digest::Hasher& hasher = thread_hashing().sha256;
  hasher.restart();
  Status read = each_piece(file, 0, [&](const unsigned char* data, std::size_t size) { hasher.update(data, size); });
  if (!read) return fail(read.error());
  std::array<std::uint8_t, 32> out;
  hasher.finish_into(out);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < out.size(); ++i) {
    hex[2 * i] = kDigits[out[i] >> 4];
    hex[2 * i + 1] = kDigits[out[i] & 0x0F];
  }
  return {};
}

Result<std::string> file_sha256_hex(const platform::File& file) {
  std::array<char, 64> hex;
  Status read = file_sha256_into(file, hex);
  if (!read) return fail(read.error());
  return std::string(hex.data(), hex.size());
}

Result<std::string> file_digest_hex(const platform::File& file, digest::Algorithm algorithm) {
  if (algorithm == digest::Algorithm::Sha256) return file_sha256_hex(file);
  digest::Hasher hasher(algorithm);
  Status read = each_piece(file, 0, [&](const unsigned char* data, std::size_t size) { hasher.update(data, size); });
  if (!read) return fail(read.error());
  return hasher.finish_hex();
}

// BLAKE3 hashes faster than the kernel copies, so its bytes are hashed where the page cache
// holds them, through a mapping; what the file has grown by since, or all of it when it cannot
// be mapped or shrank meanwhile, is read the ordinary way.
Result<std::string> file_blake3_hex(const platform::File& file) {
  blake3::Hasher hasher;
  auto update = [&](const unsigned char* data, std::size_t size) { hasher.update(data, size); };
  std::optional<std::uint64_t> mapped = platform::read_mapped(file, kHashReadSize, update);
  if (!mapped) hasher.reset();
  Status read = each_piece(file, mapped.value_or(0), update);
  if (!read) return fail(read.error());
  return digest::to_hex(hasher.finalize());
}

// The file read and hashed, with what its descriptor looked like before and after the read.
Result<StampedDigest> stamped_digest(const char* path, const platform::File* folder,
                                     std::optional<platform::EntryStatus>* opened = nullptr) {
  std::optional<platform::EntryStatus> own;
  std::optional<platform::EntryStatus>& before = opened ? *opened : own;
  auto file = open_for_hashing(path, folder, &before);
  if (!file) return fail(file.error());
  StampedDigest stamped;
  Status read = file_sha256_into(*file, stamped.sha256);
  if (!read) return fail(read.error());
  auto after = platform::descriptor_status(file->native());
  if (!after) return fail(platform::os_error_text(after.error().value()));
  stamped.before = *before;  // set by the opening, which succeeded
  stamped.after = *after;
  return stamped;
}

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto file = open_for_hashing(path);
  if (!file) return fail(file.error());
  return file_digest_hex(*file, digest::Algorithm::Sha256);
}

Result<StampedDigest> sha256_file_stamped(const std::filesystem::path& path) { return sha256_file_stamped(path.c_str()); }

Result<StampedDigest> sha256_file_stamped(const char* path) { return stamped_digest(path, nullptr); }

Result<StampedDigest> sha256_file_stamped_at(const platform::File& folder, const char* name,
                                             std::optional<platform::EntryStatus>* opened) {
  return stamped_digest(name, &folder, opened);
}

std::optional<digest::Algorithm> hex_digest_algorithm(std::string_view expected) {
  const std::string_view trimmed = text::trim(expected);
  if (trimmed.starts_with("b3:")) return std::nullopt;
  if (trimmed.size() == 64) return digest::Algorithm::Sha256;
  if (trimmed.size() == 40) return digest::Algorithm::Sha1;
  return std::nullopt;
}

Result<bool> verify_file_digest(const std::filesystem::path& path, std::string_view expected) {
  if (auto target = platform::target_info(path); !target || target->kind == platform::EntryKind::missing) return false;

  // Only ASCII letters need folding: no other character lower-cases to a hexadecimal digit, so
  // a text holding one can never match either way.
  std::string_view trimmed = text::trim(expected);
  if (trimmed.starts_with("b3:")) {
    std::string want = text::ascii_lower(text::trim(trimmed.substr(3)));
    auto file = open_for_hashing(path);
    if (!file) return fail(file.error());
    auto got = file_blake3_hex(*file);
    if (!got) return fail(got.error());
    return *got == want;
  }

  std::string want = text::ascii_lower(trimmed);
  auto file = open_for_hashing(path);
  if (!file) return fail(file.error());
  const auto algorithm = hex_digest_algorithm(want);
  if (!algorithm) return false;
  auto got = file_digest_hex(*file, *algorithm);
  if (!got) return fail(got.error());
  return *got == want;
}

}  // namespace tarvelin::utils
