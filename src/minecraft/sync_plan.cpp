#include "minecraft/sync_plan.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <exception>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/blocking.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "minecraft/download.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/parallel.hpp"
#include "minecraft/paths.hpp"
#include "platform/files.hpp"
#include "utils/digest_memo.hpp"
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

// Whether a cache entry still answers for a file with this size and modification second.
bool still_matches(const HashCacheEntry& entry, const PathInfo& info) {
  return entry.size == info.size && entry.mtime == info.mtime;
}

// The cache entry of `key` while its size and modification second still match, else none.
// The caller holds the cache's lock (shared is enough).
const HashCacheEntry* cache_hit(const HashCache& cache, const std::string& key, const PathInfo& info) {
  auto hit = cache.entries.find(key);
  if (hit == cache.entries.end() || !still_matches(hit->second, info)) return nullptr;
  return &hit->second;
}

std::optional<std::string> cached_digest(SharedHashCache& shared, const std::string& key, const PathInfo& info) {
  std::shared_lock lock(shared.mutex);
  const HashCacheEntry* hit = cache_hit(shared.cache, key, info);
  if (!hit) return std::nullopt;
  return hit->sha256;
}

enum class Verdict { intact, missing, hash };

// One index file on its way through the comparison. Texts are made only for the few keys
// that are not already in clean "/" form, so most files cost no allocation.
struct Pending {
  const std::string* key = nullptr;
  const FileMetaV3* meta = nullptr;
  std::string slashed;  // the key in "/" form, when that differs from the key
  std::string cleaned;  // the checked path below the game folder, when that differs from `rel()`
  std::string refused;  // why the entry is left out (empty: it is not)
  PathInfo info;
  Verdict verdict = Verdict::intact;
  bool open_first = false;  // with Verdict::hash: not looked at yet, to be opened in `folder` at once
  bool hashed = false;      // with Verdict::hash: read already, `has_digest` tells whether it could be
  bool has_digest = false;  // `digest` holds what the read gave
  bool download = false;    // judged: the file goes into the plan
  std::array<char, 64> digest{};
  std::size_t job = 0;  // with Verdict::hash and not `hashed`: which hash job answers it
  // The checked folder that holds the file (no link), to open it there by name; none: open
  // it by its whole path.
  const platform::File* folder = nullptr;

  // The key in "/" form: the hash cache's key.
  std::string_view rel() const { return slashed.empty() ? std::string_view(*key) : std::string_view(slashed); }
  std::string_view clean() const { return cleaned.empty() ? rel() : std::string_view(cleaned); }
  // The last component of `clean()`, which ends where its whole text does, so with its NUL.
  const char* name() const {
    const std::string_view path = clean();
    const std::size_t slash = path.rfind('/');
    return path.data() + (slash == std::string_view::npos ? 0 : slash + 1);
  }
  std::string_view digest_text() const { return {digest.data(), digest.size()}; }
};

// The index files of one check, made by the batches that take them (so the memory is first
// touched by many threads at once, not by the one that starts them); only the batches taken
// are made and destroyed.
class PendingFiles {
 public:
  PendingFiles(std::size_t size, std::size_t batch)
      : size_(size), batch_(batch), made_(std::make_unique<bool[]>((size + batch - 1) / batch)),
        files_(std::allocator<Pending>().allocate(size)) {}
  ~PendingFiles() {
    for (std::size_t b = 0; b * batch_ < size_; ++b) {
      if (made_[b]) std::destroy(begin() + b * batch_, begin() + std::min(size_, (b + 1) * batch_));
    }
    std::allocator<Pending>().deallocate(files_, size_);
  }
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;

  // Makes batch `b` (once, before any other use of it) and answers it. Makes nothing that
  // can throw.
  std::span<Pending> make(std::size_t b) noexcept {
    const std::span<Pending> slice(begin() + b * batch_, std::min(batch_, size_ - b * batch_));
    for (Pending& p : slice) std::construct_at(&p);
    made_[b] = true;
    return slice;
  }
  std::span<Pending> batch(std::size_t b) { return {begin() + b * batch_, std::min(batch_, size_ - b * batch_)}; }
  // Once every batch is made.
  std::size_t size() const { return size_; }
  Pending& operator[](std::size_t i) { return files_[i]; }
  Pending* begin() { return files_; }
  Pending* end() { return files_ + size_; }

 private:
  std::size_t size_, batch_;
  std::unique_ptr<bool[]> made_;
  Pending* files_;
};

// Index files per batch: few enough that the batches share out evenly over the threads even
// when every file is hashed.
constexpr std::size_t kCheckBatch = 64;

// Appends the file's full path to `full` (emptied first): one buffer per thread, as a `path`
// made per file would split itself into components and allocate for each.
void full_path(std::string& full, const std::string& root, std::string_view clean) {
  full.assign(root);
  if (!full.empty() && full.back() != '/') full += '/';
  full += clean;
}

// Receives the checked files batch by batch on the thread that runs the check: `enter` takes
// every batch once, in the order the batches end, and answers whether the batch has anything
// to report; `report` then takes those batches in index order.
struct JudgedBatches {
  std::function<bool(std::span<Pending>)> enter;
  std::function<void(std::span<Pending>)> report;
};

// Checks and stats every index file, judges each file the cache or its presence can answer and
// hashes the rest, in parallel batches (each thread with its own path checker and digest
// recorder; a shared hold on the cache per batch, let go before any file is read) into
// `files` (made for the index's size), in index order. A key spelled with "\\" may name the same file as another spelling:
// such files are only judged, and the caller hashes each of them once.
//
// When no key is spelled with "\\" (`all_judged` is then set), every batch is handed to
// `judge.enter` as soon as it is done and to `judge.report` once it and all before it are:
// the calling thread takes that work up between its own batches, so the plan and the cache
// entries are made while the other threads still hash, and a batch that one thread is slow to
// end (a loaded machine) holds up only the reports after it, not the cache entries.
void check_index_files(PendingFiles& files, const fs::path& game_dir, const IndexV3& index,
                       const ProtectedFiles& protected_files, SharedHashCache& cache, CheckCounters* counters,
                       const JudgedBatches& judge, bool& all_judged) {
  using Entry = std::map<std::string, FileMetaV3>::value_type;
  const std::size_t count = index.files.size();
  // The index's entries in order. Walking a large map is slow next to its size (a miss or two
  // per entry), so the first two threads to start walk it from both ends at once while the
  // other threads are still being started; every thread waits until both halves are done.
  const auto entries = std::make_unique_for_overwrite<const Entry*[]>(count);
  std::unordered_set<std::string> respelled;
  const JudgedBatches* judged = nullptr;
  std::atomic<int> next_half{0}, halves_left{2};
  std::atomic<bool> any_respelled{false}, walked{false};
  const auto walk_half = [&](int half) {
    const std::size_t middle = count / 2;
    bool respelled_here = false;
    if (half == 0) {
      auto entry = index.files.begin();
      for (std::size_t i = 0; i < middle; ++i, ++entry) {
        entries[i] = &*entry;
        respelled_here |= entry->first.find('\\') != std::string::npos;
      }
    } else {
      auto entry = index.files.end();
      for (std::size_t i = count; i > middle;) {
        entries[--i] = &*--entry;
        respelled_here |= entry->first.find('\\') != std::string::npos;
      }
    }
    if (respelled_here) any_respelled.store(true, std::memory_order_relaxed);
  };
  // Once the entries are known (on any failure too, so no thread waits for ever).
  const auto set_walked = [&] {
    walked.store(true, std::memory_order_release);
    walked.notify_all();
  };
  const auto walk = [&] {
    for (int half; (half = next_half.fetch_add(1)) < 2;) {
      walk_half(half);
      if (halves_left.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      if (any_respelled.load(std::memory_order_relaxed)) {
        for (std::size_t i = 0; i < count; ++i) {
          if (entries[i]->first.find('\\') != std::string::npos) respelled.insert(slash_form(entries[i]->first));
        }
      }
      judged = respelled.empty() ? &judge : nullptr;
      set_walked();
    }
    while (!walked.load(std::memory_order_acquire)) walked.wait(false, std::memory_order_acquire);
  };
  const std::string root = game_dir.native();
  const std::size_t batches = (files.size() + kCheckBatch - 1) / kCheckBatch;
  const std::size_t workers = std::min(batches, parallel_helpers() + 1);
  std::atomic<std::size_t> next_batch{0};
  const auto done = std::make_unique<std::atomic<bool>[]>(batches);
  // Only the calling thread hands batches on: `scanned` batches have been looked at, those of
  // them not yet done wait in `unfinished`; `reported` batches have been through `report`.
  enum class Handed : std::uint8_t { no, quiet, to_report };
  std::vector<Handed> handed(batches, Handed::no);
  std::vector<std::size_t> unfinished;
  std::size_t scanned = 0, reported = 0;
  const auto enter = [&](std::size_t b) {
    handed[b] = judged->enter(files.batch(b)) ? Handed::to_report : Handed::quiet;
  };
  const auto hand_on = [&] {
    std::erase_if(unfinished, [&](std::size_t b) {
      if (!done[b].load(std::memory_order_acquire)) return false;
      enter(b);
      return true;
    });
    for (const std::size_t taken = std::min(batches, next_batch.load()); scanned < taken; ++scanned) {
      if (done[scanned].load(std::memory_order_acquire)) {
        enter(scanned);
      } else {
        unfinished.push_back(scanned);
      }
    }
    for (; reported < batches && handed[reported] != Handed::no; ++reported) {
      if (handed[reported] == Handed::to_report) judged->report(files.batch(reported));
    }
  };
  std::mutex failure_mutex;
  std::exception_ptr failure;  // the first thrown by any worker, thrown again once all have ended
  // Bumped as a helper ends a batch (or fails), for the calling thread to wait on once every
  // batch is taken: it judges the last batches as they end, not all of them after the last.
  std::atomic<std::uint32_t> progress{0};
  std::atomic<bool> stopped{false};
  const auto work = [&](bool on_caller) noexcept {
    try {
      walk();
      on_caller = on_caller && judged;
      GamePathChecker checker(game_dir);
      utils::DigestRecorder recorder;
      std::string full, lookup;
      std::uint64_t hits = 0, hashed = 0;
      for (std::size_t batch; (batch = next_batch.fetch_add(1)) < batches;) {
        const std::span<Pending> slice = files.make(batch);
        for (std::size_t k = 0; k < slice.size(); ++k) {
          slice[k].key = &entries[batch * kCheckBatch + k]->first;
          slice[k].meta = &entries[batch * kCheckBatch + k]->second;
        }
        {
          std::shared_lock lock(cache.mutex);
          const bool cached = !cache.cache.entries.empty();
          for (Pending& p : slice) {
            if (!is_sha256_hex(p.meta->sha256)) {
              p.refused = "неверный sha256";
              continue;
            }
            if (p.meta->size > kMaxIndexedSize) {
              p.refused = cat("размер вне допустимого: ", p.meta->size);
              continue;
            }
            if (p.key->find('\\') != std::string::npos) p.slashed = slash_form(*p.key);
            const HashCacheEntry* known = nullptr;  // the cache's entry, whatever it was made for
            if (cached) {
              lookup.assign(p.rel());
              if (auto entry = cache.cache.entries.find(lookup); entry != cache.cache.entries.end()) known = &entry->second;
            }
            const bool own = protected_files.contains(p.rel());
            // A file the cache knows nothing of is hashed whatever its metadata: opening it
            // with links refused checks it as a look at it would, and its descriptor tells
            // the rest, so the look is spared.
            if (!known && !own && respelled.empty() && (p.folder = checker.plain_key_folder(p.rel()))) {
              p.verdict = Verdict::hash;
              p.open_first = true;
              continue;
            }
            auto clean = checker.check_in_place(p.rel(), p.cleaned, &p.info, &p.folder);
            if (!clean) {
              p.refused = std::move(clean.error());
              continue;
            }
            const HashCacheEntry* hit = known && p.info.exists && still_matches(*known, p.info) ? known : nullptr;
            if (!p.info.exists) {
              p.verdict = Verdict::missing;
            } else if (own) {
              p.verdict = Verdict::intact;  // the player's own settings: present is enough
            } else if (hit) {
              ++hits;
              p.verdict = digests_equal(hit->sha256, p.meta->sha256) ? Verdict::intact : Verdict::missing;
            } else {
              p.verdict = Verdict::hash;
            }
          }
        }
        for (Pending& p : slice) {
          if (!p.refused.empty() || p.verdict != Verdict::hash) continue;
          if (!respelled.empty() && respelled.contains(std::string(p.rel()))) continue;
          if (p.open_first) {
            std::optional<platform::EntryStatus> opened;
            const Status read = recorder.read_at(*p.folder, p.name(), p.digest, &opened);
            if (opened) {
              p.info = path_info_of(*opened);
              p.has_digest = bool(read);
              p.hashed = true;
              ++hashed;
              continue;
            }
            // Not opened (missing, a link, refused): judged as any other file. It had no
            // cache entry, so it is missing or hashed.
            auto clean = checker.check_in_place(p.rel(), p.cleaned, &p.info, &p.folder);
            if (!clean) {
              p.refused = std::move(clean.error());
              continue;
            }
            if (!p.info.exists) {
              p.verdict = Verdict::missing;
              continue;
            }
          }
          if (p.folder) {
            p.has_digest = bool(recorder.read_at(*p.folder, p.name(), p.digest));
          } else {
            full_path(full, root, p.clean());
            p.has_digest = bool(recorder.read(full.c_str(), p.digest));
          }
          p.hashed = true;
          ++hashed;
        }
        done[batch].store(true, std::memory_order_release);
        if (on_caller) {
          hand_on();
        } else if (judged) {
          progress.fetch_add(1, std::memory_order_release);
          progress.notify_one();
        }
      }
      while (on_caller && reported < batches && !stopped.load()) {
        const std::uint32_t seen = progress.load(std::memory_order_acquire);
        hand_on();
        if (reported < batches) progress.wait(seen);
      }
      if (counters && hits) counters->cache_hits.fetch_add(hits);
      if (counters && hashed) counters->files_hashed.fetch_add(hashed);
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      // The batches still queued are taken by no one, so the others stop soon too.
      next_batch.store(batches);
      stopped = true;
      progress.fetch_add(1);
      progress.notify_all();
      set_walked();
    }
  };
  // The helpers open and close a file or two for every index file: with descriptor tables
  // of their own they do not all meet on the process's one table lock.
  platform::run_beside_with_own_descriptors(
      workers > 0 ? workers - 1 : 0, [&] { work(false); }, [&] { work(true); });
  all_judged = judged != nullptr;
  if (failure) std::rethrow_exception(failure);
  if (judged) hand_on();
}

enum class EntryKind { file, folder, other };

// What a listed entry is. A link to a file counts as a file (removing it removes the link); a
// link to a folder is not entered, so the walk never leaves the real tree.
EntryKind kind_of(const platform::File& folder, const platform::ListedEntry& entry) {
  switch (entry.kind) {
    case platform::EntryKind::file: return EntryKind::file;
    case platform::EntryKind::folder: return EntryKind::folder;
    case platform::EntryKind::link: break;
    default: return EntryKind::other;
  }
  auto target = platform::entry_info_at(folder, entry.name.c_str(), true);
  return target && target->kind == platform::EntryKind::file ? EntryKind::file : EntryKind::other;
}

// The files the stale walk keeps: every index key in "/" form and in clean form, and the files
// the recorded unpack of an archive wrote while that archive is still the one the index names
// (otherwise every run would delete what the previous one unpacked). Keys already in clean
// form, nearly all of them, are looked up in the index itself, which a folder's listing meets
// in the same order (both sorted by bytes), so most look-ups only step to the next key;
// the other spellings are copied into a set of their own.
class ExpectedFiles {
 public:
  using Cursor = std::map<std::string, FileMetaV3>::const_iterator;

  ExpectedFiles(const IndexV3& index, const ArchiveState& archives) : files_(index.files) {
    for (const auto& [key, meta] : index.files) {
      if (is_plain_key(key)) continue;
      std::string rel = slash_form(key);
      if (auto clean = clean_game_key(rel); clean && *clean != rel) other_.insert(std::move(*clean));
      other_.insert(std::move(rel));
    }
    for (const auto& [key, names] : archives.extracted) {
      auto meta = index.archives.find(key);
      auto recorded = archives.find(key);
      if (meta == index.archives.end() || recorded == archives.end()) continue;
      if (!digests_equal(recorded->second, meta->second.sha256)) continue;
      other_.insert(names.begin(), names.end());
    }
  }

  Cursor start() const { return files_.end(); }

  // `cursor` is where the last key found sits (`start()` before the first).
  bool contains(const std::string& rel, Cursor& cursor) const {
    const bool next = cursor != files_.end() && ++cursor != files_.end() && cursor->first == rel;
    if (!next) cursor = files_.find(rel);
    if (cursor != files_.end() && is_plain_key(rel)) return true;
    return !other_.empty() && other_.contains(rel);
  }

 private:
  const std::map<std::string, FileMetaV3>& files_;
  std::unordered_set<std::string> other_;
};

// One folder of the stale walk.
struct WalkFolder {
  fs::path path;
  std::string rel;
  bool root = false;
  std::vector<fs::path> stale;          // its stale files, in listing order
  std::vector<std::size_t> subfolders;  // where its subfolders sit in the walk, in listing order
};

// Lists one folder and judges its files; `children` receives its subfolders in listing order.
void judge_folder(WalkFolder& folder, std::vector<std::pair<fs::path, std::string>>& children,
                  const ExpectedFiles& expected, const ProtectedFiles& protected_files) {
  // Below the walk's root a folder that has become a link since it was listed is not opened.
  auto open = platform::open_folder(folder.path, !folder.root);
  if (!open) return;
  auto entries = platform::list_folder(*open);
  if (!entries) return;
  std::string rel;
  ExpectedFiles::Cursor cursor = expected.start();
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    rel = folder.rel;
    if (!rel.empty()) rel += '/';
    rel += text::is_valid_utf8(name) ? name : text::from_utf8_lossy(name);
    switch (kind_of(*open, entry)) {
      case EntryKind::folder:
        // The launcher's Java runtimes are never part of the build.
        if (rel != kRuntimeFolder) children.emplace_back(folder.path / name, rel);
        continue;
      case EntryKind::other: continue;
      case EntryKind::file: break;
    }
    if (is_launcher_own_file(rel)) continue;
    bool leftover = rel.size() >= 4 && rel.ends_with(".tmp");
    if (!leftover && (expected.contains(rel, cursor) || is_user_owned_path(rel) || protected_files.contains(rel))) continue;
    folder.stale.push_back(folder.path / name);
  }
}

// The stale files below `roots`, in the order of a depth-first walk that takes each root in
// turn, lists a folder's files in listing order and then enters its subfolders last-listed
// first. The folders of one depth are listed side by side; the order is put together after.
std::vector<fs::path> walk_stale(std::vector<std::pair<fs::path, std::string>> roots, const ExpectedFiles& expected,
                                 const ProtectedFiles& protected_files) {
  std::vector<WalkFolder> folders;
  for (auto& [path, rel] : roots) folders.push_back({std::move(path), std::move(rel), true, {}, {}});
  for (std::size_t begin = 0; begin < folders.size();) {
    const std::size_t end = folders.size();
    std::vector<std::vector<std::pair<fs::path, std::string>>> children(end - begin);
    run_parallel(end - begin,
                 [&](std::size_t i) { judge_folder(folders[begin + i], children[i], expected, protected_files); });
    for (std::size_t i = 0; i < children.size(); ++i) {
      for (auto& [path, rel] : children[i]) {
        folders[begin + i].subfolders.push_back(folders.size());
        folders.push_back({std::move(path), std::move(rel), false, {}, {}});
      }
    }
    begin = end;
  }
  std::vector<fs::path> stale;
  std::vector<std::size_t> stack;
  for (std::size_t i = roots.size(); i > 0; --i) stack.push_back(i - 1);
  while (!stack.empty()) {
    WalkFolder& folder = folders[stack.back()];
    stack.pop_back();
    std::move(folder.stale.begin(), folder.stale.end(), std::back_inserter(stale));
    stack.insert(stack.end(), folder.subfolders.begin(), folder.subfolders.end());
  }
  return stale;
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

// Why an archive may not be fetched and unpacked, if it may not: it is downloaded beside the
// game folder's root as ".dl_" and its last key component, so that component must be a plain
// file name, and it unpacks into `extract_to`, which must lie inside the game folder.
std::optional<std::string> archive_refusal(GamePathChecker& checker, const std::string& key, const ArchiveMetaV3& meta) {
  std::string_view name = key;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  constexpr std::string_view kUnsafe("\\\0:", 3);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(kUnsafe) != std::string_view::npos) {
    return cat("имя архива не годится для файла: ", quoted(name));
  }
  if (meta.size > kMaxIndexedSize) return cat("размер вне допустимого: ", meta.size);
  if (names_game_folder(meta.extract_to)) return std::nullopt;
  auto target = checker.check(meta.extract_to);
  if (!target) return cat("extract_to: ", target.error());
  return std::nullopt;
}

// Stale files of the managed folders, in walk order.
std::vector<fs::path> find_stale_files(const fs::path& game_dir, const IndexV3& index,
                                       const ProtectedFiles& protected_files, const ArchiveState& archives) {
  const ExpectedFiles expected(index, archives);
  std::vector<std::pair<fs::path, std::string>> roots;
  GamePathChecker checker(game_dir);
  for (const auto& dir : index.managed_dirs) {
    if (is_user_owned_path(dir)) continue;
    const std::string dir_path = slash_form(dir);
    if (std::string_view(dir_path).substr(0, dir_path.find('/')) == kRuntimeFolder) continue;
    if (names_game_folder(dir)) {
      roots.emplace_back(game_dir, "");
      continue;
    }
    PathInfo info;
    auto root = checker.check(dir, &info);
    if (!root) {
      log::warn(kTarget, cat("[Sync] Папка ", quoted(dir), " не проверяется: ", root.error()));
      continue;
    }
    if (info.is_folder) roots.emplace_back(game_dir / *root, *root);
  }
  return walk_stale(std::move(roots), expected, protected_files);
}

// The judging of an index whose keys are not all in "/" form, after the check: what the
// batches left (files whose key may be spelled twice) is hashed once per spelling, and the
// plan and the cache entries are made in index order.
void judge_respelled(const fs::path& game_dir, PendingFiles& files, SyncPlan& plan, SharedHashCache& cache,
                     CheckCounters* counters) {
  std::vector<std::size_t> to_hash;    // the file each job reads
  std::vector<std::uint32_t> readers;  // how many files each job answers
  std::unordered_map<std::string_view, std::size_t> job_of;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Pending& p = files[i];
    if (!p.refused.empty()) {
      warn_skipped(*p.key, p.refused);
      continue;
    }
    if (p.verdict != Verdict::hash || p.hashed) continue;
    auto [slot, added] = job_of.try_emplace(p.rel(), to_hash.size());
    p.job = slot->second;
    if (!added) {
      ++readers[p.job];
      continue;
    }
    to_hash.push_back(i);
    readers.push_back(1);
  }

  const std::string root = game_dir.native();
  std::vector<std::optional<std::string>> digests(to_hash.size());
  run_parallel(to_hash.size(), [&](std::size_t i) {
    thread_local std::string full;
    full_path(full, root, files[to_hash[i]].clean());
    auto digest = utils::sha256_file_recording(full.c_str());
    if (digest) digests[i] = std::move(*digest);
    if (counters) counters->files_hashed.fetch_add(1);
  });

  std::unique_lock lock(cache.mutex, std::defer_lock);
  const bool any_hashed = std::any_of(files.begin(), files.end(), [](const Pending& p) {
    return p.refused.empty() && p.verdict == Verdict::hash;
  });
  if (any_hashed) lock.lock();  // one hold for every update below
  for (auto& p : files) {
    if (!p.refused.empty()) continue;
    bool download = p.verdict == Verdict::missing;
    if (p.verdict == Verdict::hash) {
      if (p.hashed) {
        download = !p.has_digest || !digests_equal(p.digest_text(), p.meta->sha256);
        if (p.has_digest) cache.put(std::string(p.rel()), HashCacheEntry{p.info.size, p.info.mtime, std::string(p.digest_text())});
      } else {
        auto& digest = digests[p.job];
        download = !digest || !digests_equal(*digest, p.meta->sha256);
        if (digest) {
          // The last file a job answers takes its digest; the others copy it.
          std::string sha256 = --readers[p.job] == 0 ? std::move(*digest) : *digest;
          cache.put(std::string(p.rel()), HashCacheEntry{p.info.size, p.info.mtime, std::move(sha256)});
        }
      }
    }
    if (download) {
      plan.to_download.push_back(*p.key);
      plan.total_bytes += p.meta->size;
    }
  }
}

}  // namespace

bool digests_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case, both in lower case: one comparison of the bytes
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool is_sha256_hex(std::string_view digest) {
  // One look-up per character and no branch: every index entry passes through here.
  static constexpr auto kHex = [] {
    std::array<bool, 256> hex{};
    for (char c : std::string_view("0123456789abcdefABCDEF")) hex[static_cast<unsigned char>(c)] = true;
    return hex;
  }();
  if (digest.size() != 64) return false;
  bool all = true;
  for (char c : digest) all &= kHex[static_cast<unsigned char>(c)];
  return all;
}

// Always read afresh; what the sync finds is remembered for the anticheat's later looks.
Result<std::string> file_sha256_hex(const fs::path& path) { return utils::sha256_file_recording(path); }

std::optional<std::string> check_index_file(const fs::path& game_dir, std::string_view key, SharedHashCache& cache,
                                            CheckCounters* counters) {
  PathInfo info;
  auto path = GamePathChecker(game_dir).resolve(key, &info);
  if (!path) return std::nullopt;
  return checked_file_digest(*path, key, info, cache, counters);
}

std::optional<std::string> checked_file_digest(const fs::path& path, std::string_view key, const PathInfo& info,
                                               SharedHashCache& cache, CheckCounters* counters) {
  if (!info.exists) return std::nullopt;
  std::string cache_key(key);
  if (auto digest = cached_digest(cache, cache_key, info)) {
    if (counters) counters->cache_hits.fetch_add(1);
    return digest;
  }
  auto digest = file_sha256_hex(path);
  if (counters) counters->files_hashed.fetch_add(1);
  if (!digest) return std::nullopt;
  enter_hash(cache, cache_key, info.size, info.mtime, *digest);
  return std::move(*digest);
}

SyncPlan verify_files(const fs::path& game_dir, const IndexV3& index, SharedHashCache& cache,
                      CheckCounters* counters) {
  SyncPlan plan;
  ProtectedFiles protected_files(index.user_owned);

  // The stale walk needs neither digests nor the cache: it runs beside the file checks.
  const ArchiveState state = load_archive_state(game_dir);
  runtime::Background stale_walk(
      [&] { plan.to_delete = find_stale_files(game_dir, index, protected_files, state); });

  // Stat every file, answer what the cache can and hash the rest, then judge every file in
  // index order, which gives the plan of a one-by-one comparison. Keys all in "/" form (the
  // usual index) are judged batch by batch while the check goes on, their cache entries
  // gathered in a map of their own and moved into the cache in one hold.
  decltype(HashCache::entries) entered;
  const JudgedBatches judge_batches{
      [&](std::span<Pending> batch) {
        bool to_report = false;
        // A batch's keys are neighbours in key order whatever the batches entered before it:
        // once the first has found its place, each of the others goes in just after the one
        // before it, in front of the same entry.
        std::optional<decltype(entered)::iterator> next;
        for (Pending& p : batch) {
          if (!p.refused.empty()) {
            to_report = true;
            continue;
          }
          p.download = p.verdict == Verdict::missing;
          if (p.verdict == Verdict::hash) {
            p.download = !p.has_digest || !digests_equal(p.digest_text(), p.meta->sha256);
            if (p.has_digest) {
              std::string key(p.rel());
              if (!next) next = entered.lower_bound(key);
              entered.emplace_hint(*next, std::move(key),
                                   HashCacheEntry{p.info.size, p.info.mtime, std::string(p.digest_text())});
            }
          }
          to_report = to_report || p.download;
        }
        return to_report;
      },
      [&](std::span<Pending> batch) {
        for (const Pending& p : batch) {
          if (!p.refused.empty()) {
            warn_skipped(*p.key, p.refused);
          } else if (p.download) {
            plan.to_download.push_back(*p.key);
            plan.total_bytes += p.meta->size;
          }
        }
      }};
  bool in_order = false;
  PendingFiles files(index.files.size(), kCheckBatch);
  check_index_files(files, game_dir, index, protected_files, cache, counters, judge_batches, in_order);

  if (in_order) {
    if (!entered.empty()) {
      std::lock_guard lock(cache.mutex);
      if (cache.cache.entries.empty()) {
        cache.cache.entries.swap(entered);
        cache.changed = true;
      } else {
        for (auto& [key, entry] : entered) cache.put(key, std::move(entry));
      }
    }
  } else {
    judge_respelled(game_dir, files, plan, cache, counters);
  }
  stale_walk.finish();

  GamePathChecker checker(game_dir);
  for (const auto& [key, meta] : index.archives) {
    if (auto refused = archive_refusal(checker, key, meta)) {
      log::warn(kTarget, cat("[Sync] Архив ", quoted(key), " пропущен: ", *refused));
      continue;
    }
    auto recorded = state.find(key);
    if (recorded == state.end() || !digests_equal(recorded->second, meta.sha256)) {
      plan.archives.push_back(key);
      plan.total_bytes += meta.size;
    }
  }
  return plan;
}

}  // namespace tarvelin::minecraft
