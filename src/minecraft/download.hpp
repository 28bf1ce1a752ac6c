#pragma once
// Downloading the files of a sync run: one verified file at a time (`download_verified_file`),
// the per-file task under the run's semaphore (`download_file_task`), many at once
// (`download_files`), and the "launch-status" progress of the run (`SyncProgress`).
//
// A target only ever receives a complete file whose SHA-256 matched: the bytes go to
// "{name}.tmp" beside it, are hashed as they arrive, and the temporary file replaces the target
// in one rename. A failed attempt removes its temporary file and takes its bytes back from
// the run's counter, so an old target stays valid through every failure.
//
// Everything here blocks (network, disk, pauses between attempts through the injectable
// clock): call it on the runtime's pool for blocking work (`co_await runtime::blocking(...)`).
// All downloads of a run share one client, so connections are reused.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/fair_semaphore.hpp"
#include "core/http.hpp"
#include "core/result.hpp"
#include "minecraft/hash_cache.hpp"

namespace tarvelin::minecraft {

// Extra bytes allowed beyond the size an index announces before a body counts as hostile.
inline constexpr std::uint64_t kBodySlack = 64 * 1024;

// The largest size an index may give a file or an archive: no file system holds more than a
// signed 64-bit size, and the body cap (size plus the slack) must still be a number.
inline constexpr std::uint64_t kMaxIndexedSize =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - kBodySlack;

// The body cap of a download of `size` bytes: the size plus the slack, saturating.
constexpr std::uint64_t body_cap(std::uint64_t size) {
  return size > std::numeric_limits<std::uint64_t>::max() - kBodySlack ? std::numeric_limits<std::uint64_t>::max()
                                                                        : size + kBodySlack;
}

// Progress shared by every download of one sync run.
struct SyncProgress {
  explicit SyncProgress(std::uint64_t total);

  const Clock::Monotonic started;
  const std::uint64_t total_bytes;
  std::atomic<std::uint64_t> downloaded_bytes{0};

  std::mutex last_emit_mutex;
  Clock::Monotonic last_emit;
  std::mutex status_mutex;
  std::string status = "Проверка файлов...";
  std::mutex current_file_mutex;
  std::string current_file;

  void set_status(std::string text);
};

// 40 + 50 × min(1, downloaded / total), truncated; `when_empty` for a total of 0.
std::uint8_t sync_percent(std::uint64_t downloaded, std::uint64_t total, std::uint8_t when_empty);

void set_current_file(SyncProgress& progress, std::string_view name);
// The phase event: the given status, speed and ETA 0, sizes in MiB, 40 for an empty run.
void emit_sync_progress(const SyncProgress& progress, std::string_view text);
// The download-progress event: sent only when 201 ms or more have passed since the last one
// of the run; never waits for a lock (a busy one skips the event or the field).
void emit_download_progress(SyncProgress& progress);

// One URL into `target`. `sha256` is required (an empty one is refused before any request:
// an unchecked file would be installed as part of the game); `size` is the index's length,
// which the body may exceed by `kBodySlack` at most. `attempts` tries with pauses of 2, 4, 8 … s.
// Errors: "mkdir {}: {}", "Нет SHA-256 для {url}", the attempt texts of verified_fetch.hpp,
// "Переименование {} -> {}: {}" (at once, no further attempt), "Не удалось скачать {url}".
Status download_verified_file(const std::string& url, const std::filesystem::path& target, std::string_view sha256,
                              std::uint64_t size, SyncProgress* progress, const http::Client& client,
                              std::uint32_t attempts);
// The same with the attempts of the live sync tuning (`retries`).
Status download_verified_file(const std::string& url, const std::filesystem::path& target, std::string_view sha256,
                              std::uint64_t size, SyncProgress* progress, const http::Client& client);

// One file of the run: waits for a permit (held across every attempt and pause), names the
// file in `progress`, downloads game_dir/key (key "\" read as "/", kept inside the game
// folder) and wraps an error as "{key}: {error}".
struct FileDownload {
  std::string key;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};
Status download_file_task(const FileDownload& file, const std::filesystem::path& game_dir, FairSemaphore& semaphore,
                          const std::shared_ptr<SyncProgress>& progress, const http::Client& client,
                          std::uint32_t attempts);

// Every file at once, at most `parallel` in flight, started in the given order; answers one
// result per file in the same order after all have finished (a failure stops no other).
// The files of one run share their path checks and folder creation. With `cache`, every
// verified file enters it under its key in "/" form: the digest the index gave (in lower
// case; the bytes matched it) with the size and modification second the file has after its
// rename, so the next check need not read it again.
std::vector<Status> download_files(const std::vector<FileDownload>& files, const std::filesystem::path& game_dir,
                                   std::size_t parallel, const std::shared_ptr<SyncProgress>& progress,
                                   const http::Client& client, std::uint32_t attempts,
                                   SharedHashCache* cache = nullptr);
// The same with `parallel` and the attempts (`retries`) of the live sync tuning.
std::vector<Status> download_files(const std::vector<FileDownload>& files, const std::filesystem::path& game_dir,
                                   const std::shared_ptr<SyncProgress>& progress, const http::Client& client,
                                   SharedHashCache* cache = nullptr);

}  // namespace tarvelin::minecraft
