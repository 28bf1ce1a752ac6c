#include "utils/digest_memo.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/file_entries.hpp"
#include "utils/hash.hpp"

namespace tarvelin::utils {
namespace {

struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& k) const { return std::hash<std::uint64_t>{}(k.inode * 0x9e3779b97f4a7c15ull ^ k.device); }
};

struct Remembered {
  platform::EntryStatus status;
  std::string sha256;
};

std::mutex& memo_mutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<FileKey, Remembered, FileKeyHash>& memo() {
  static std::unordered_map<FileKey, Remembered, FileKeyHash> entries;
  return entries;
}

std::optional<platform::EntryStatus> regular_file_status(const std::filesystem::path& path) {
  auto status = platform::entry_status(path, true);
  if (!status || status->kind != platform::EntryKind::file) return std::nullopt;
  return *status;
}

std::optional<std::string> look_up(const platform::EntryStatus& status) {
  std::lock_guard lock(memo_mutex());
  auto hit = memo().find({status.device, status.inode});
  if (hit == memo().end() || hit->second.status != status) return std::nullopt;
  return hit->second.sha256;
}

// The identity is the descriptor's own, so a path that is switched to another file while it is
// read can never attach one file's digest to another.
Result<std::string> hash_and_remember(const std::filesystem::path& path) {
  auto stamped = sha256_file_stamped(path);
  if (!stamped) return fail(stamped.error());
  if (stamped->before == stamped->after && stamped->before.kind == platform::EntryKind::file) {
    std::lock_guard lock(memo_mutex());
    memo()[{stamped->before.device, stamped->before.inode}] = Remembered{stamped->before, stamped->sha256};
  }
  return std::move(stamped->sha256);
}

}  // namespace

Result<std::string> sha256_file_remembered(const std::filesystem::path& path) {
  auto before = regular_file_status(path);
  if (before) {
    if (auto known = look_up(*before)) return std::move(*known);
  }
  return hash_and_remember(path);
}

Result<std::string> sha256_file_recording(const std::filesystem::path& path) {
  return hash_and_remember(path);
}

void forget_remembered_digests() {
  std::lock_guard lock(memo_mutex());
  memo().clear();
}

}  // namespace tarvelin::utils
