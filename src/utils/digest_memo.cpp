#include "utils/digest_memo.hpp"

#include <algorithm>
#include <array>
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
  std::array<char, 64> sha256;
};

// The entries are spread over shards by file identity, each with its own lock, so the threads
// of a parallel check that record a digest per file seldom wait on one another.
constexpr std::size_t kShards = 64;

struct Shard {
  std::mutex mutex;
  std::unordered_map<FileKey, Remembered, FileKeyHash> entries;
};

std::array<Shard, kShards>& shards() {
  static std::array<Shard, kShards> all;
  return all;
}

Shard& shard_of(const FileKey& key) {
  // The high bits: the map inside a shard buckets by the low ones.
  return shards()[(FileKeyHash{}(key) >> 58) % kShards];
}

std::optional<platform::EntryStatus> regular_file_status(const std::filesystem::path& path) {
  auto status = platform::entry_status(path, true);
  if (!status || status->kind != platform::EntryKind::file) return std::nullopt;
  return *status;
}

std::optional<std::string> look_up(const platform::EntryStatus& status) {
  const FileKey key{status.device, status.inode};
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  auto hit = shard.entries.find(key);
  if (hit == shard.entries.end() || hit->second.status != status) return std::nullopt;
  return std::string(hit->second.sha256.data(), hit->second.sha256.size());
}

// The identity is the descriptor's own, so a path that is switched to another file while it is
// read can never attach one file's digest to another.
Result<std::string> hash_and_remember(const char* path) {
  auto stamped = sha256_file_stamped(path);
  if (!stamped) return fail(stamped.error());
  if (stamped->before == stamped->after && stamped->before.kind == platform::EntryKind::file &&
      stamped->sha256.size() == 64) {
    Remembered entry{stamped->before, {}};
    std::copy_n(stamped->sha256.data(), 64, entry.sha256.data());
    const FileKey key{stamped->before.device, stamped->before.inode};
    Shard& shard = shard_of(key);
    std::lock_guard lock(shard.mutex);
    shard.entries.insert_or_assign(key, entry);
  }
  return std::move(stamped->sha256);
}

}  // namespace

Result<std::string> sha256_file_remembered(const std::filesystem::path& path) {
  auto before = regular_file_status(path);
  if (before) {
    if (auto known = look_up(*before)) return std::move(*known);
  }
  return hash_and_remember(path.c_str());
}

Result<std::string> sha256_file_recording(const std::filesystem::path& path) { return hash_and_remember(path.c_str()); }

Result<std::string> sha256_file_recording(const char* path) { return hash_and_remember(path); }

void forget_remembered_digests() {
  for (Shard& shard : shards()) {
    std::lock_guard lock(shard.mutex);
    shard.entries.clear();
  }
}

}  // namespace tarvelin::utils
