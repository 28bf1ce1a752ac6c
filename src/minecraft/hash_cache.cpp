#include "minecraft/hash_cache.hpp"

#include "core/json.hpp"
#include "core/safe_write.hpp"

namespace tarvelin::minecraft {
namespace fs = std::filesystem;

namespace {

std::optional<HashCache> read_hash_cache(const fs::path& game_dir) {
  auto text = files::read_file(game_dir / kHashCacheName);
  if (!text) return std::nullopt;
  auto cache = json::read<HashCache>(*text);
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

}  // namespace

void SharedHashCache::put(const std::string& key, HashCacheEntry entry) {
  // A check enters its files in the index's order, which is the map's: a key past the last one
  // goes in at the end without a search.
  auto& entries = cache.entries;
  if (entries.empty() || entries.rbegin()->first < key) {
    entries.emplace_hint(entries.end(), key, std::move(entry));
    changed = true;
    return;
  }
  auto [at, added] = entries.try_emplace(key, std::move(entry));
  if (added) {
    changed = true;
  } else if (at->second != entry) {
    at->second = std::move(entry);
    changed = true;
  }
}

void enter_hash(SharedHashCache& cache, const std::string& key, std::uint64_t size, std::uint64_t mtime,
                std::string sha256) {
  std::lock_guard lock(cache.mutex);
  cache.put(key, HashCacheEntry{size, mtime, std::move(sha256)});
}

HashCache load_hash_cache(const fs::path& game_dir) { return read_hash_cache(game_dir).value_or(HashCache{}); }

void load_shared_hash_cache(const fs::path& game_dir, SharedHashCache& into) {
  auto loaded = read_hash_cache(game_dir);
  std::lock_guard lock(into.mutex);
  into.changed = !loaded;
  into.cache = loaded ? std::move(*loaded) : HashCache{};
}

void save_changed_hash_cache(const fs::path& game_dir, SharedHashCache& cache) {
  std::lock_guard lock(cache.mutex);
  if (!cache.changed) return;
  save_hash_cache(game_dir, cache.cache);
  cache.changed = false;
}

void save_hash_cache(const fs::path& game_dir, const HashCache& cache) {
  files::SafeWriteOptions options;
  options.create_parent = false;
  // The cache only spares reading files again: one lost to a crash (or left empty or cut
  // short) reads as empty and costs one full check. A flush here would wait for the disk to
  // take every file the sync has just written, which on a large sync costs more than the
  // check it spares.
  options.flush = false;
  (void)files::write_file_safely(game_dir / kHashCacheName, json::to_string(cache), options);
}

std::optional<ArchiveState> read_archive_state(std::string_view text) {
  if (auto digests = json::read<std::map<std::string, std::string>>(text)) {
    ArchiveState state;
    static_cast<std::map<std::string, std::string>&>(state) = std::move(*digests);
    return state;
  }
  auto records = json::read<std::map<std::string, ArchiveRecord>>(text);
  if (!records) return std::nullopt;
  ArchiveState state;
  for (auto& [key, record] : *records) {
    state.emplace(key, std::move(record.sha256));
    if (record.files) state.extracted.emplace(key, std::move(*record.files));
  }
  return state;
}

ArchiveState load_archive_state(const fs::path& game_dir) {
  auto text = files::read_file(game_dir / kArchiveStateName);
  if (!text) return {};
  return read_archive_state(*text).value_or(ArchiveState{});
}

std::string archive_state_text(const ArchiveState& state) {
  if (state.empty()) return "{}";
  bool with_files = false;
  for (const auto& [key, digest] : state) with_files = with_files || state.extracted.contains(key);
  std::string out = "{";
  bool first = true;
  for (const auto& [key, digest] : state) {
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    json::append_quoted(out, key);
    out += ": ";
    if (!with_files) {
      json::append_quoted(out, digest);
      continue;
    }
    ArchiveRecord record{digest, std::nullopt};
    if (auto files = state.extracted.find(key); files != state.extracted.end()) record.files = files->second;
    out += json::to_string(record);
  }
  out += "\n}";
  return out;
}

void save_archive_state(const fs::path& game_dir, const ArchiveState& state) {
  (void)files::write_file_direct(game_dir / kArchiveStateName, archive_state_text(state));
}

}  // namespace tarvelin::minecraft
