#include "minecraft/download.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "launcher/launch_status.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/parallel.hpp"
#include "minecraft/verified_fetch.hpp"
#include "platform/files.hpp"

namespace tarvelin::minecraft {

namespace {

constexpr double kMiB = 1048576.0;

std::string_view last_component(std::string_view key) {
  auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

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
  if (trim_digest(sha256).empty()) return fail(cat("Нет SHA-256 для ", url));
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(cat("mkdir ", target.parent_path().string(), ": ", ec.message()));
  }
  const auto temp = temp_path_for(target);
  FetchCheck check;
  check.expected = std::string(trim_digest(sha256));
  check.max_bytes = body_cap(size);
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
    auto fetched = fetch_to_temp(client, url, temp, check, counter);
    if (!fetched) {
      last_error = fetched.error();
      continue;
    }
    // The rename is the only step that touches the target; a failure there will not heal
    // by downloading again.
    return install_temp(temp, target);
  }
  (void)platform::remove_file(temp);
  if (last_error.empty()) return fail(cat("Не удалось скачать ", url));
  return fail(last_error);
}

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
                                   const http::Client& client, std::uint32_t attempts) {
  std::vector<Status> results(files.size());
  if (files.empty()) return results;
  parallel = std::max<std::size_t>(parallel, 1);
  FairSemaphore semaphore(parallel);
  // The caller and up to `parallel - 1` pool threads take the files in order; each file
  // still takes its permit, so no more than `parallel` are in flight. Because the caller
  // works too, a busy pool never leaves it waiting with nothing running.
  run_parallel(
      files.size(),
      [&](std::size_t i) { results[i] = download_file_task(files[i], game_dir, semaphore, progress, client, attempts); },
      std::min(parallel, files.size()) - 1);
  return results;
}

std::vector<Status> download_files(const std::vector<FileDownload>& files, const std::filesystem::path& game_dir,
                                   const std::shared_ptr<SyncProgress>& progress, const http::Client& client) {
  SyncTuning tuning = sync_tuning();
  return download_files(files, game_dir, static_cast<std::size_t>(tuning.parallel), progress, client, tuning.retries);
}

}  // namespace tarvelin::minecraft
