#include "minecraft/sync_plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <asio/post.hpp>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/paths.hpp"
#include "utils/hash.hpp"

namespace tarvelin::minecraft {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "Tarvelin::minecraft::sync";

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

void warn_skipped(std::string_view key, std::string_view reason) {
  log::warn(kTarget, cat("[Sync] Файл индекса ", quoted(key), " пропущен: ", reason));
}

std::optional<std::string> cached_digest(SharedHashCache& shared, const std::string& key, const PathInfo& info) {
  std::lock_guard lock(shared.mutex);
  auto hit = shared.cache.entries.find(key);
  if (hit == shared.cache.entries.end() || hit->second.size != info.size || hit->second.mtime != info.mtime) {
    return std::nullopt;
  }
  return hit->second.sha256;
}

void remember(SharedHashCache& shared, const std::string& key, const PathInfo& info, const std::string& digest) {
  std::lock_guard lock(shared.mutex);
  shared.cache.entries.insert_or_assign(key, HashCacheEntry{info.size, info.mtime, digest});
}

// Files to hash, shared by the caller and the pool threads that help it. A helper that starts
// after every file was taken finds nothing to do and leaves.
struct HashJobs {
  std::vector<fs::path> paths;
  std::vector<std::optional<std::string>> digests;
  CheckCounters* counters = nullptr;
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  std::mutex mutex;
  std::condition_variable all_done;

  void work() {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= paths.size()) return;
      auto digest = utils::sha256_file(paths[i]);
      if (digest) digests[i] = std::move(*digest);
      if (counters) counters->files_hashed.fetch_add(1);
      std::lock_guard lock(mutex);
      if (++finished == paths.size()) all_done.notify_all();
    }
  }
};

void hash_all(const std::shared_ptr<HashJobs>& jobs) {
  std::size_t n = jobs->paths.size();
  if (n == 0) return;
  std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::size_t helpers = std::min({n - 1, cores - 1, runtime::sizes().blocking_threads});
  for (std::size_t i = 0; i < helpers; ++i) asio::post(runtime::blocking_pool(), [jobs] { jobs->work(); });
  jobs->work();
  std::unique_lock lock(jobs->mutex);
  jobs->all_done.wait(lock, [&] { return jobs->finished == n; });
}

enum class Verdict { intact, missing, hash };

// One index file on its way through the comparison.
struct Pending {
  const std::string* key;
  const FileMetaV3* meta;
  std::string rel;
  PathInfo info;
  Verdict verdict;
  std::size_t job;  // with Verdict::hash: which hash job answers it
};

// Lists a folder sorted by name bytes; none when it cannot be opened.
std::optional<std::vector<std::pair<std::string, unsigned char>>> list_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(std::string(name), entry->d_type);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

enum class EntryKind { file, folder, other };

// What a listed entry is. A link to a file counts as a file (removing it removes the link); a
// link to a folder is not entered, so the walk never leaves the real tree.
EntryKind kind_of(const fs::path& path, unsigned char type) {
  if (type == DT_REG) return EntryKind::file;
  if (type == DT_DIR) return EntryKind::folder;
  struct stat st;
  if (type == DT_UNKNOWN) {
    if (::lstat(path.c_str(), &st) != 0) return EntryKind::other;
    if (S_ISREG(st.st_mode)) return EntryKind::file;
    if (S_ISDIR(st.st_mode)) return EntryKind::folder;
    if (!S_ISLNK(st.st_mode)) return EntryKind::other;
  } else if (type != DT_LNK) {
    return EntryKind::other;
  }
  if (::stat(path.c_str(), &st) != 0) return EntryKind::other;
  return S_ISREG(st.st_mode) ? EntryKind::file : EntryKind::other;
}

void walk_stale(const fs::path& root, const std::string& root_rel, const std::unordered_set<std::string>& expected,
                const ProtectedFiles& protected_files, std::vector<fs::path>& to_delete) {
  std::vector<std::pair<fs::path, std::string>> stack{{root, root_rel}};
  while (!stack.empty()) {
    auto [folder, folder_rel] = std::move(stack.back());
    stack.pop_back();
    auto names = list_folder(folder);
    if (!names) continue;
    for (auto& [name, type] : *names) {
      fs::path path = folder / name;
      std::string rel = folder_rel.empty() ? text::from_utf8_lossy(name)
                                           : cat(folder_rel, "/", text::from_utf8_lossy(name));
      switch (kind_of(path, type)) {
        case EntryKind::folder: stack.emplace_back(std::move(path), std::move(rel)); continue;
        case EntryKind::other: continue;
        case EntryKind::file: break;
      }
      if (rel.size() >= 4 && rel.ends_with(".tmp")) {
        to_delete.push_back(std::move(path));
        continue;
      }
      if (is_user_owned_path(rel) || protected_files.contains(rel) || expected.contains(rel)) continue;
      to_delete.push_back(std::move(path));
    }
  }
}

// "", "." or "./": the game folder itself, which a managed-folder list may name.
bool names_game_folder(std::string_view dir) {
  std::string path = slash_form(dir);
  if (path.starts_with("/")) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = std::string_view(path).substr(start, end - start);
    if (!part.empty() && part != ".") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool digests_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_sha256_hex(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

Result<std::string> file_sha256_hex(const fs::path& path) { return utils::sha256_file(path); }

std::optional<std::string> check_index_file(const fs::path& game_dir, std::string_view key, SharedHashCache& cache,
                                            CheckCounters* counters) {
  PathInfo info;
  auto path = GamePathChecker(game_dir).resolve(key, &info);
  if (!path || !info.exists) return std::nullopt;
  std::string cache_key(key);
  if (auto digest = cached_digest(cache, cache_key, info)) {
    if (counters) counters->cache_hits.fetch_add(1);
    return digest;
  }
  auto digest = file_sha256_hex(*path);
  if (counters) counters->files_hashed.fetch_add(1);
  if (!digest) return std::nullopt;
  remember(cache, cache_key, info, *digest);
  return std::move(*digest);
}

SyncPlan verify_files(const fs::path& game_dir, const IndexV3& index, SharedHashCache& cache,
                      CheckCounters* counters) {
  SyncPlan plan;
  GamePathChecker checker(game_dir);
  ProtectedFiles protected_files(index.user_owned);

  // Stat every file and answer what the cache can; the rest is hashed in one batch, then every
  // file is judged in index order, which gives the plan of a one-by-one comparison.
  auto jobs = std::make_shared<HashJobs>();
  jobs->counters = counters;
  std::unordered_map<std::string, std::size_t> job_of;  // a key spelled twice is hashed once
  std::vector<Pending> files;
  files.reserve(index.files.size());
  for (const auto& [key, meta] : index.files) {
    if (!is_sha256_hex(meta.sha256)) {
      warn_skipped(key, "неверный sha256");
      continue;
    }
    Pending p{&key, &meta, slash_form(key), {}, Verdict::intact, 0};
    auto path = checker.resolve(p.rel, &p.info);
    if (!path) {
      warn_skipped(key, path.error());
      continue;
    }
    if (!p.info.exists) {
      p.verdict = Verdict::missing;
    } else if (protected_files.contains(p.rel)) {
      p.verdict = Verdict::intact;  // the player's own settings: present is enough
    } else if (auto digest = cached_digest(cache, p.rel, p.info)) {
      if (counters) counters->cache_hits.fetch_add(1);
      p.verdict = digests_equal(*digest, meta.sha256) ? Verdict::intact : Verdict::missing;
    } else {
      auto [slot, added] = job_of.try_emplace(p.rel, jobs->paths.size());
      if (added) jobs->paths.push_back(std::move(*path));
      p.verdict = Verdict::hash;
      p.job = slot->second;
    }
    files.push_back(std::move(p));
  }
  jobs->digests.resize(jobs->paths.size());
  hash_all(jobs);

  for (const auto& p : files) {
    bool download = p.verdict == Verdict::missing;
    if (p.verdict == Verdict::hash) {
      const auto& digest = jobs->digests[p.job];
      if (digest) remember(cache, p.rel, p.info, *digest);
      download = !digest || !digests_equal(*digest, p.meta->sha256);
    }
    if (download) {
      plan.to_download.push_back(*p.key);
      plan.total_bytes += p.meta->size;
    }
  }

  std::unordered_set<std::string> expected;
  expected.reserve(index.files.size() * 2);
  for (const auto& [key, meta] : index.files) {
    std::string rel = slash_form(key);
    if (auto clean = clean_game_key(rel)) expected.insert(std::move(*clean));
    expected.insert(std::move(rel));
  }
  for (const auto& dir : index.managed_dirs) {
    if (is_user_owned_path(dir)) continue;
    if (names_game_folder(dir)) {
      walk_stale(game_dir, "", expected, protected_files, plan.to_delete);
      continue;
    }
    PathInfo info;
    auto root = checker.resolve(dir, &info);
    if (!root) {
      log::warn(kTarget, cat("[Sync] Папка ", quoted(dir), " не проверяется: ", root.error()));
      continue;
    }
    if (!info.is_folder) continue;
    walk_stale(*root, *clean_game_key(dir), expected, protected_files, plan.to_delete);
  }

  ArchiveState state = load_archive_state(game_dir);
  for (const auto& [key, meta] : index.archives) {
    auto recorded = state.find(key);
    if (recorded == state.end() || !digests_equal(recorded->second, meta.sha256)) {
      plan.archives.push_back(key);
      plan.total_bytes += meta.size;
    }
  }
  return plan;
}

}  // namespace tarvelin::minecraft
