#include "minecraft/download.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <system_error>

#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "launcher/launch_status.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/parallel.hpp"
#include "minecraft/paths.hpp"
#include "minecraft/verified_fetch.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

namespace {

constexpr double kMiB = 1048576.0;

std::string_view last_component(std::string_view key) {
  auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// `made`, when given, is set when the folder did not exist before: any folder made means the
// last one was made too, and made empty.
Status make_parent_folder(const std::filesystem::path& target, bool* made = nullptr) {
  if (!target.has_parent_path()) return {};
  std::error_code ec;
  const bool made_now = std::filesystem::create_directories(target.parent_path(), ec);
  if (made && !ec) *made = made_now;
  if (ec) return fail(cat("mkdir ", target.parent_path().string(), ": ", ec.message()));
  return {};
}

Status fetch_verified(const std::string& url, const std::filesystem::path& target, std::string_view sha256,
                      std::uint64_t size, SyncProgress* progress, const http::Client& client, std::uint32_t attempts,
                      bool make_parent, platform::EntryInfo* written = nullptr, bool folder_made = false);

// What the downloads of one run share: path checkers for the game folder, each lent to one
// download at a time (a checker remembers the folders it has checked, so a file costs one
// look at its own name instead of one per component of the whole path), the folders already
// made, and the hash cache that verified files enter. Only the run's own downloads change the
// tree meanwhile, and they make folders, never links. So a folder this run made holds nothing
// but the run's own files and temporaries, and a name in it needs no look at all: on a first
// install, where every folder is new, that look would be one more lookup per file under the
// lock of a folder shared by every transfer.
class DownloadRun {
 public:
  DownloadRun(std::filesystem::path game_dir, SharedHashCache* cache) : game_dir_(std::move(game_dir)), cache_(cache) {}

  Status download(const FileDownload& file, SyncProgress* progress, const http::Client& client,
                  std::uint32_t attempts) {
    std::unique_ptr<GamePathChecker> checker = take_checker();
    std::optional<std::filesystem::path> made = in_made_folder(file.key);
    const bool folder_made = made.has_value();
    auto target = made ? Result<std::filesystem::path>(std::move(*made)) : checker->resolve(file.key);
    if (!target) {
      give_back(std::move(checker));
      return fail(cat(file.key, ": ", target.error()));
    }
    Status done = folder_made ? Status{} : ensure_parent(*target);
    platform::EntryInfo written;
    if (done)
      done = fetch_verified(file.url, *target, file.sha256, file.size, progress, client, attempts, false,
                            cache_ ? &written : nullptr, folder_made);
    if (done && cache_) remember(*checker, file, written);
    give_back(std::move(checker));
    if (!done) return fail(cat(file.key, ": ", done.error()));
    return {};
  }

 private:
  std::unique_ptr<GamePathChecker> take_checker() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::make_unique<GamePathChecker>(game_dir_);
    auto checker = std::move(idle_.back());
    idle_.pop_back();
    return checker;
  }
  void give_back(std::unique_ptr<GamePathChecker> checker) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(checker));
  }

  // The path of a plain key whose folder this run made, with no look on disk; none otherwise.
  std::optional<std::filesystem::path> in_made_folder(std::string_view key) {
    if (!is_plain_key(key) || key.find('/') == std::string_view::npos) return std::nullopt;
    std::filesystem::path target = game_dir_ / key;
    std::lock_guard lock(mutex_);
    const auto folder = made_.find(target.parent_path().native());
    if (folder == made_.end() || !folder->second) return std::nullopt;
    return target;
  }

  Status ensure_parent(const std::filesystem::path& target) {
    const std::string parent = target.parent_path().native();
    {
      std::lock_guard lock(mutex_);
      if (made_.contains(parent)) return {};
    }
    bool made_now = false;
    if (auto made = make_parent_folder(target, &made_now); !made) return made;
    std::lock_guard lock(mutex_);
    bool& made_here = made_[parent];
    made_here = made_here || made_now;  // another download may have found it made meanwhile
    return {};
  }

  // `written`: the installed file's metadata from its own descriptor, when it could be read
  // (one lookup of the name less per file); else the name is looked up after the rename.
  void remember(GamePathChecker& checker, const FileDownload& file, const platform::EntryInfo& written) {
    std::uint64_t size = written.size, mtime = written.mtime;
    if (written.kind != platform::EntryKind::file) {
      PathInfo info;
      if (!checker.check(file.key, &info) || !info.is_file) return;
      size = info.size;
      mtime = info.mtime;
    }
    std::string digest(trim_digest(file.sha256));
    for (char& c : digest)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    enter_hash(*cache_, slash_form(file.key), size, mtime, std::move(digest));
  }

  const std::filesystem::path game_dir_;
  SharedHashCache* const cache_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<GamePathChecker>> idle_;
  // The folders made or found; true for those this run made (empty when made).
  std::unordered_map<std::string, bool> made_;
};

}  // namespace

SyncProgress::SyncProgress(std::uint64_t total) : started(clock().now()), total_bytes(total), last_emit(started) {}

void SyncProgress::set_status(std::string text) {
  std::lock_guard lock(status_mutex);
  status = std::move(text);
}

std::uint8_t sync_percent(std::uint64_t downloaded, std::uint64_t total, std::uint8_t when_empty) {
  if (total == 0) return when_empty;
  double r = static_cast<double>(downloaded) / static_cast<double>(total);
  double p = std::clamp(40.0 + 50.0 * std::min(1.0, r), 0.0, 255.0);
  return static_cast<std::uint8_t>(std::min(100.0, std::trunc(p)));
}

void set_current_file(SyncProgress& progress, std::string_view name) {
  std::lock_guard lock(progress.current_file_mutex);
  progress.current_file = std::string(name);
}

void emit_sync_progress(const SyncProgress& progress, std::string_view text) {
  std::uint64_t downloaded = progress.downloaded_bytes.load();
  LaunchStatus s;
  s.status = std::string(text);
  s.progress = sync_percent(downloaded, progress.total_bytes, 40);
  s.speed_mb_s = 0.0;
  s.eta_seconds = 0;
  s.downloaded_mb = static_cast<double>(downloaded) / kMiB;
  s.total_mb = static_cast<double>(progress.total_bytes) / kMiB;
  emit_launch_status(std::move(s));
}

void emit_download_progress(SyncProgress& progress) {
  std::unique_lock emit_lock(progress.last_emit_mutex, std::try_to_lock);
  if (!emit_lock.owns_lock()) return;
  auto now = clock().now();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.last_emit).count();
  if (elapsed < 201) return;
  progress.last_emit = now;

  double secs = std::chrono::duration<double>(now - progress.started).count();
  std::uint64_t downloaded = progress.downloaded_bytes.load();
  double downloaded_mb = static_cast<double>(downloaded) / kMiB;
  double total_mb = static_cast<double>(progress.total_bytes) / kMiB;
  double speed = secs > 0 ? downloaded_mb / secs : 0.0;
  std::uint64_t eta = 0;
  if (speed > 0) {
    double left = std::max(0.0, total_mb - downloaded_mb) / speed;
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    eta = left >= kMax ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(left);
  }

  LaunchStatus s;
  s.progress = sync_percent(downloaded, progress.total_bytes, 90);
  s.speed_mb_s = speed;
  s.eta_seconds = eta;
  s.downloaded_mb = downloaded_mb;
  s.total_mb = total_mb;
  {
    std::unique_lock lock(progress.status_mutex, std::try_to_lock);
    s.status = lock.owns_lock() ? progress.status : std::string("Загрузка файлов...");
  }
  {
    std::unique_lock lock(progress.current_file_mutex, std::try_to_lock);
    if (lock.owns_lock()) s.current_file = progress.current_file;
  }
  emit_launch_status(std::move(s));
}

Status download_verified_file(const std::string& url, const std::filesystem::path& target, std::string_view sha256,
                              std::uint64_t size, SyncProgress* progress, const http::Client& client,
                              std::uint32_t attempts) {
  return fetch_verified(url, target, sha256, size, progress, client, attempts, true);
}

namespace {

Status fetch_verified(const std::string& url, const std::filesystem::path& target, std::string_view sha256,
                      std::uint64_t size, SyncProgress* progress, const http::Client& client, std::uint32_t attempts,
                      bool make_parent, platform::EntryInfo* written, bool folder_made) {
  if (trim_digest(sha256).empty()) return fail(cat("Нет SHA-256 для ", url));
  if (make_parent) {
    if (auto made = make_parent_folder(target); !made) return made;
  }
  const auto temp = temp_path_for(target);
  FetchCheck check;
  check.expected = std::string(trim_digest(sha256));
  check.max_bytes = body_cap(size);
  check.create_while_waiting = true;  // every failure below ends by removing `temp`
  check.temp_name_free = folder_made;   // a folder the run made holds none but its own files
  ByteCounter counter;
  if (progress != nullptr) {
    counter = [progress](std::int64_t delta) {
      if (delta >= 0) {
        progress->downloaded_bytes.fetch_add(static_cast<std::uint64_t>(delta));
        emit_download_progress(*progress);
      } else {
        progress->downloaded_bytes.fetch_sub(static_cast<std::uint64_t>(-delta));
      }
    };
  }

  std::string last_error;
  for (std::uint32_t n = 1; n <= attempts; ++n) {
    if (n >= 2) clock().sleep_for(std::chrono::seconds(std::uint64_t{1} << std::min<std::uint32_t>(n - 1, 20)));
    // Installing is the only step that touches the target; a failure there will not heal by
    // downloading again.
    bool install_failed = false;
    auto fetched = fetch_and_install(client, url, temp, target, check, counter, install_failed, written);
    if (fetched || install_failed) return fetched;
    last_error = fetched.error();
  }
  (void)platform::remove_file(temp);
  if (last_error.empty()) return fail(cat("Не удалось скачать ", url));
  return fail(last_error);
}

}  // namespace

Status download_verified_file(const std::string& url, const std::filesystem::path& target, std::string_view sha256,
                              std::uint64_t size, SyncProgress* progress, const http::Client& client) {
  return download_verified_file(url, target, sha256, size, progress, client, sync_tuning().retries);
}

Status download_file_task(const FileDownload& file, const std::filesystem::path& game_dir, FairSemaphore& semaphore,
                          const std::shared_ptr<SyncProgress>& progress, const http::Client& client,
                          std::uint32_t attempts) {
  SemaphorePermit permit(semaphore);
  if (!permit.held()) return fail(cat(file.key, ": semaphore closed"));
  if (progress) set_current_file(*progress, last_component(file.key));
  auto target = safe_game_path(game_dir, file.key);
  if (!target) return fail(cat(file.key, ": ", target.error()));
  auto done = download_verified_file(file.url, *target, file.sha256, file.size, progress.get(), client, attempts);
  if (!done) return fail(cat(file.key, ": ", done.error()));
  return {};
}

std::vector<Status> download_files(const std::vector<FileDownload>& files, const std::filesystem::path& game_dir,
                                   std::size_t parallel, const std::shared_ptr<SyncProgress>& progress,
                                   const http::Client& client, std::uint32_t attempts, SharedHashCache* cache) {
  std::vector<Status> results(files.size());
  if (files.empty()) return results;
  parallel = std::max<std::size_t>(parallel, 1);
  FairSemaphore semaphore(parallel);
  DownloadRun run(game_dir, cache);
  // The caller and up to `parallel - 1` pool threads take the files in order; each file
  // still takes its permit, so no more than `parallel` are in flight. Because the caller
  // works too, a busy pool never leaves it waiting with nothing running.
  run_parallel(
      files.size(),
      [&](std::size_t i) {
        SemaphorePermit permit(semaphore);
        if (!permit.held()) {
          results[i] = fail(cat(files[i].key, ": semaphore closed"));
          return;
        }
        if (progress) set_current_file(*progress, last_component(files[i].key));
        results[i] = run.download(files[i], progress.get(), client, attempts);
      },
      std::min(parallel, files.size()) - 1);
  return results;
}

std::vector<Status> download_files(const std::vector<FileDownload>& files, const std::filesystem::path& game_dir,
                                   const std::shared_ptr<SyncProgress>& progress, const http::Client& client,
                                   SharedHashCache* cache) {
  SyncTuning tuning = sync_tuning();
  return download_files(files, game_dir, static_cast<std::size_t>(tuning.parallel), progress, client, tuning.retries,
                        cache);
}

}  // namespace tarvelin::minecraft
