#include "minecraft/hash_cache.hpp"

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/safe_write.hpp"
#include "minecraft/parallel.hpp"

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

namespace {

// Appends the members of `entries` from `begin` to `end` as the record writer would, each
// after a comma.
void append_entries(std::string& out, std::map<std::string, HashCacheEntry>::const_iterator begin,
                    std::map<std::string, HashCacheEntry>::const_iterator end) {
  char digits[24];
  const auto number = [&](std::uint64_t n) { out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr); };
  for (auto it = begin; it != end; ++it) {
    out += ',';
    json::append_quoted(out, it->first);
    out += R"(:{"size":)";
    number(it->second.size);
    out += R"(,"mtime":)";
    number(it->second.mtime);
    out += R"(,"sha256":)";
    json::append_quoted(out, it->second.sha256);
    out += '}';
  }
}

// Entries per piece of the text written on one thread.
constexpr std::size_t kTextPiece = 4096;

}  // namespace

std::string hash_cache_text(const HashCache& cache) {
  // A forced check saves an entry for every file of the build: the text is written here
  // directly rather than through the general record writer (the bytes are the same), in
  // pieces side by side on the blocking pool when there are many.
  const auto& entries = cache.entries;
  std::vector<std::map<std::string, HashCacheEntry>::const_iterator> starts;
  std::size_t n = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it, ++n) {
    if (n % kTextPiece == 0) starts.push_back(it);
  }
  starts.push_back(entries.end());
  std::vector<std::string> pieces(starts.size() - 1);
  run_parallel(pieces.size(), [&](std::size_t i) {
    pieces[i].reserve(kTextPiece * 180);
    append_entries(pieces[i], starts[i], starts[i + 1]);
  });
  std::size_t size = 15;
  for (const auto& piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  out += R"({"entries":{)";
  // Every piece opens with a comma; the first member takes none.
  for (const auto& piece : pieces) out.append(piece, &piece == &pieces.front() ? 1 : 0);
  out += "}}";
  return out;
}

void save_hash_cache(const fs::path& game_dir, const HashCache& cache) {
  files::SafeWriteOptions options;
  options.create_parent = false;
  // The cache only spares reading files again: one lost to a crash (or left empty or cut
  // short) reads as empty and costs one full check. A flush here would wait for the disk to
  // take every file the sync has just written, which on a large sync costs more than the
  // check it spares.
  options.flush = false;
  (void)files::write_file_safely(game_dir / kHashCacheName, hash_cache_text(cache), options);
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
