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

// Whether a read may be remembered: the descriptor looked the same before and after it, so the
// digest belongs to that one unchanged file.
bool rememberable(const StampedDigest& stamped) {
  return stamped.before == stamped.after && stamped.before.kind == platform::EntryKind::file;
}

void remember(const platform::EntryStatus& status, const std::array<char, 64>& sha256) {
  const FileKey key{status.device, status.inode};
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  shard.entries.insert_or_assign(key, Remembered{status, sha256});
}

// The identity is the descriptor's own, so a path that is switched to another file while it is
// read can never attach one file's digest to another.
Result<std::string> hash_and_remember(const char* path) {
  auto stamped = sha256_file_stamped(path);
  if (!stamped) return fail(stamped.error());
  if (rememberable(*stamped)) remember(stamped->before, stamped->sha256);
  return std::string(stamped->sha256.data(), stamped->sha256.size());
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

DigestRecorder::DigestRecorder() { held_.reserve(kHeld); }

DigestRecorder::~DigestRecorder() { flush(); }

Status DigestRecorder::read(const char* path, std::array<char, 64>& sha256) {
  return take(sha256_file_stamped(path), sha256);
}

Status DigestRecorder::read_at(const platform::File& folder, const char* name, std::array<char, 64>& sha256,
                               std::optional<platform::EntryStatus>* opened) {
  return take(sha256_file_stamped_at(folder, name, opened), sha256);
}

Status DigestRecorder::take(Result<StampedDigest> stamped, std::array<char, 64>& sha256) {
  if (!stamped) return fail(std::move(stamped.error()));
  sha256 = stamped->sha256;
  if (rememberable(*stamped)) {
    const FileKey key{stamped->before.device, stamped->before.inode};
    held_.push_back({stamped->before, stamped->sha256, static_cast<std::uint8_t>(&shard_of(key) - shards().data())});
    if (held_.size() == kHeld) flush();
  }
  return {};
}

void DigestRecorder::flush() {
  // Shard by shard, each lock taken once for all the digests it gets.
  std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.shard < b.shard; });
  for (std::size_t begin = 0; begin < held_.size();) {
    const std::size_t index = held_[begin].shard;
    Shard& shard = shards()[index];
    std::lock_guard lock(shard.mutex);
    for (; begin < held_.size() && held_[begin].shard == index; ++begin) {
      const Held& held = held_[begin];
      shard.entries.insert_or_assign(FileKey{held.status.device, held.status.inode}, Remembered{held.status, held.sha256});
    }
  }
  held_.clear();
}

void forget_remembered_digests() {
  for (Shard& shard : shards()) {
    std::lock_guard lock(shard.mutex);
    shard.entries.clear();
  }
}

}  // namespace tarvelin::utils
