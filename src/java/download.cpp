#include "java/download.hpp"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "core/blocking.hpp"
#include "core/build_settings.hpp"
#include "core/digest.hpp"
#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "java/unpack.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext.hpp"
#include "launcher/launch_status.hpp"
#include "platform/files.hpp"
#include "platform/target_os.hpp"
#include "utils/hash.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin::java {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "Tarvelin::java::download";
constexpr int kAttemptsPerSource = 3;

std::string fill_error(std::string_view key, std::string_view error) {
  return tarvelin::ui_text_fmt(key, {{"error", error}});
}

template <class T>
Result<T> stage_fail(std::string text) {
  return std::unexpected(std::move(text));
}

Status download_fail(std::string text) { return fail(std::move(text)); }

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The first byte of a "bytes A-B/T" Content-Range, when it has that form.
std::optional<std::uint64_t> content_range_start(std::string_view v) {
  v = text::trim(v);
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_unsigned(v.substr(0, dash));
}

// How much of the archive the partial file holds. Anything but a plain file at its name (a
// link planted there above all) is removed, never followed, and the download starts afresh.
std::uint64_t partial_size(const fs::path& p) {
  auto info = platform::entry_info(p);
  if (!info || info->kind == platform::EntryKind::missing) return 0;
  if (info->kind == platform::EntryKind::file) return info->size;
  if (info->kind != platform::EntryKind::folder) (void)platform::remove_file(p);
  return 0;
}

// The partial file opened to continue at its end, or created anew; neither follows a link.
platform::FileResult<platform::File> open_partial(const fs::path& p, bool append) {
  if (!append) return platform::create_fresh_file(p);
  platform::OpenOptions options;
  options.access = platform::OpenOptions::Access::write;
  options.append = true;
  options.no_follow = true;
  return platform::open_file(p, options);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void pause_after(int attempt) { clock().sleep_for(std::chrono::seconds(1LL << (attempt - 1))); }

bool digest_matches(const fs::path& p, std::string_view sha256) {
  auto ok = utils::verify_file_digest(p, sha256);
  return ok && *ok;
}

// The digest of a fresh download, computed on the pool beside the writing, so the file need
// not be read again once it is complete. Only for an expected text the file check reads as
// hexadecimal (`utils::hex_digest_algorithm`); any other form is left to that check.
class DigestBehind {
 public:
  explicit DigestBehind(digest::Algorithm algorithm) : state_(std::make_shared<State>(algorithm)) {
    job_.emplace([state = state_] { state->run(); });
  }
  ~DigestBehind() { (void)finish_hex(); }

  void add(std::string_view bytes) {
    std::unique_lock lock(state_->mutex);
    state_->queued.emplace_back(bytes);
    state_->queued_bytes += bytes.size();
    state_->changed.notify_all();
    // Far behind: help, or wait for the thread that hashes (a queue nobody takes is hashed here).
    while (state_->queued_bytes > kBehind) {
      if (!state_->hashing) {
        state_->hash_queued(lock);
      } else {
        state_->changed.wait(lock);
      }
    }
  }

  std::string finish_hex() {
    if (job_) {
      {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->changed.notify_all();
      }
      job_.reset();  // runs the job here when no pool thread took it
      std::unique_lock lock(state_->mutex);
      state_->hash_queued(lock);
      hex_ = state_->hasher.finish_hex();
    }
    return hex_;
  }

 private:
  static constexpr std::size_t kBehind = 16u << 20;
  struct State {
    explicit State(digest::Algorithm algorithm) : hasher(algorithm) {}
    digest::Hasher hasher;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queued;
    std::size_t queued_bytes = 0;
    bool hashing = false;
    bool closed = false;

    // Hashes what is queued, in order, with `mutex` held on entry and on return.
    void hash_queued(std::unique_lock<std::mutex>& lock) {
      hashing = true;
      while (!queued.empty()) {
        std::string chunk = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        hasher.update(chunk);
        lock.lock();
        queued_bytes -= chunk.size();
        changed.notify_all();
      }
      hashing = false;
      changed.notify_all();
    }
    void run() {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return closed || (!queued.empty() && !hashing); });
        if (!queued.empty() && !hashing) {
          hash_queued(lock);
          continue;
        }
        if (closed) return;
      }
    }
  };
  std::shared_ptr<State> state_;
  std::optional<runtime::Background> job_;
  std::string hex_;
};

// One GET of one attempt, streamed into the partial file.
struct Attempt {
  std::optional<long> status;
  std::string status_text;
  std::optional<std::uint64_t> content_length;
  std::uint64_t written = 0;
  bool range_mismatch = false;  // a 206 that does not continue where the partial file ends
  bool too_long = false;        // more bytes than announced
  std::string open_error;
  std::string write_error;
  std::optional<http::Error> error;
  // The digest of the whole partial file, when this attempt wrote it from its first byte.
  std::optional<std::string> digest_hex;
};

Attempt run_attempt(const http::Client& client, const std::string& url, const fs::path& partial,
                    std::string_view sha256) {
  Attempt at;
  const std::uint64_t offset = partial_size(partial);
  http::Request request;
  request.url = url;
  if (offset > 0) request.range = cat(offset, "-");
  platform::File file;
  std::optional<DigestBehind> behind;
  http::BodySink sink;
  sink.on_head = [&](const http::Response& head) {
    at.status = head.status;
    at.status_text = head.status_text;
    if (!head.success()) return false;
    if (auto len = head.header("Content-Length")) at.content_length = parse_unsigned(*len);
    bool append = false;
    if (head.status == 206) {
      const auto start = head.header("Content-Range") ? content_range_start(*head.header("Content-Range")) : std::nullopt;
      if (!start || *start != offset) {
        at.range_mismatch = true;
        return false;
      }
      append = true;
    }
    auto opened = open_partial(partial, append);
    if (!opened) {
      at.open_error = opened.error().message();
      return false;
    }
    file = std::move(*opened);
    if (!append)
      if (auto algorithm = utils::hex_digest_algorithm(sha256)) behind.emplace(*algorithm);
    return true;
  };
  sink.on_body = [&](std::string_view chunk) {
    if (at.content_length && at.written + chunk.size() > *at.content_length) {
      at.too_long = true;
      return false;
    }
    if (auto written = file.write_all(chunk); !written) {
      at.write_error = written.error().message();
      return false;
    }
    at.written += chunk.size();
    if (behind) behind->add(chunk);
    return true;
  };
  auto outcome = client.stream(request, sink);
  (void)file.close();
  if (!outcome) at.error = outcome.error();
  if (behind) at.digest_hex = behind->finish_hex();
  return at;
}

// Moves a complete partial file into place.
bool promote(const fs::path& partial, const fs::path& archive) {
  remove_quietly(archive);
  std::error_code ec;
  fs::rename(partial, archive, ec);
  return !ec;
}

}  // namespace

JavaArchiveChoice choose_java_archive(const JavaTuning& tuning, const JavaIndexInfo* index) {
  if (const auto& live = target_jre_file(tuning)) return {live->file, live->sha256};
  // The index's entry names a file in the game folder: it must pass the same test as the
  // live section's, so no name can climb out of the folder or hit another file.
  if (index && index->java && is_valid_jre_file(JreFile{index->java->file, index->java->sha256}))
    return *index->java;
  const auto& settings = build_settings();
  return {cat("java/", settings.builtin_jre_archive), settings.builtin_jre_sha256};
}

std::string java_fallback_url() {
  const auto& settings = build_settings();
  return cat("https://", settings.java_api_host, settings.java_fallback_path);
}

fs::path partial_file_of(const fs::path& archive) {
  std::string name = archive.filename().string();
  const auto dot = name.rfind('.');
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + "part";
  return archive.parent_path() / name;
}

Status download_java_archive(std::string_view primary_url, const std::optional<std::string>& backup_url,
                             std::string_view archive_path, std::string_view sha256) {
  const fs::path archive{std::string(archive_path)};
  const fs::path partial = partial_file_of(archive);
  std::error_code ec;
  if (fs::exists(archive, ec)) {
    if (digest_matches(archive, sha256)) return {};
    remove_quietly(archive);
  }
  auto client = utils::build_download_client();
  if (!client) return download_fail(client.error());
  fs::create_directories(archive.parent_path(), ec);
  if (ec) return download_fail(cat("Не удалось создать директорию: ", ec.message()));

  const std::string sources[] = {std::string(primary_url), backup_url ? *backup_url : java_fallback_url()};
  for (int source = 1; source <= 2; ++source) {
    const std::string& url = sources[source - 1];
    // The backup is held to the same digest: an unchecked download would be run as the game's
    // runtime. Only a choice without a digest leaves it to the runtime check.
    const bool check_digest = source == 1 || !sha256.empty();
    if (source == 2) log::warn(kTarget, "Используем резервный источник Java...");
    for (int attempt = 1; attempt <= kAttemptsPerSource; ++attempt) {
      const std::uint64_t offset = partial_size(partial);
      Attempt at = run_attempt(*client, url, partial, sha256);
      if (!at.status) {
        log::error(kTarget, cat("Ошибка соединения Java (попытка ", attempt, "): ", at.error ? at.error->text : ""));
        pause_after(attempt);
        continue;
      }
      if (*at.status == 416 && offset > 0) {
        // The partial file may already hold the whole archive.
        if (digest_matches(partial, sha256) && promote(partial, archive)) return {};
        remove_quietly(partial);
        continue;
      }
      if (at.range_mismatch) {
        // The server answered a different slice: start over from the first byte.
        remove_quietly(partial);
        continue;
      }
      if (*at.status < 200 || *at.status > 299) {
        log::error(kTarget, cat("Сервер Java вернул ошибку: ", http::status_text(*at.status)));
        break;
      }
      if (!at.open_error.empty()) {
        log::error(kTarget, cat("Ошибка создания файла Java: ", at.open_error));
        break;
      }
      if (at.error || at.too_long || !at.write_error.empty()) {
        const std::string why = at.too_long ? "ответ длиннее объявленного размера"
                                : !at.write_error.empty() ? at.write_error
                                                          : at.error->text;
        log::error(kTarget, cat("Ошибка чтения потока Java: ", why));
        if (at.too_long) remove_quietly(partial);
        pause_after(attempt);
        continue;
      }
      if (at.content_length && at.written < *at.content_length) {
        pause_after(attempt);
        continue;
      }
      if (check_digest && !(at.digest_hex ? *at.digest_hex == text::ascii_lower(text::trim(sha256))
                                          : digest_matches(partial, sha256))) {
        log::error(kTarget, "Проверка контрольной суммы Java не прошла");
        remove_quietly(partial);
        break;
      }
      if (promote(partial, archive)) return {};
    }
  }
  remove_quietly(partial);
  return download_fail("Не удалось загрузить Java даже с резервного источника");
}

Result<fs::path> prepare_java_runtime(const fs::path& game_dir, const std::optional<JavaIndexInfo>& index,
                                      const StatusSink& status) {
  std::error_code ec;
  const fs::path old_java = game_dir / "runtime" / "java";
  if (fs::is_directory(old_java, ec)) {
    log::info(kTarget, cat("Удаление старой Java: ", old_java.string()));
    fs::remove_all(old_java, ec);
  }
  for (const char* name : {"java.zip", "java.tar.gz", "java.zip.part", "java.tar.gz.part"}) {
    const fs::path legacy = game_dir / name;
    if (fs::is_regular_file(legacy, ec)) remove_quietly(legacy);
  }

  const JavaTuning tuning = java_tuning();
  const fs::path java_dir = game_dir / "runtime" / tuning.dir_name;
  const JavaArchiveChoice choice = choose_java_archive(tuning, index ? &*index : nullptr);

  if (validate_java(java_dir, tuning)) {
    if (auto found = find_java_binary(java_dir)) return *found;
    return stage_fail<fs::path>(ui_text("error.java_missing"));
  }
  if (!index) return stage_fail<fs::path>(ui_text("error.java_broken_offline"));

  log::info(kTarget, "JRE отсутствует или не прошёл валидацию, чистая установка");
  status(ui_text("launch.java_download"), 18);
  if (fs::symlink_status(java_dir, ec).type() != fs::file_type::not_found) fs::remove_all(java_dir, ec);

  const std::string url = cat(index->base_url, choice.file);
  const auto slash = choice.file.rfind('/');
  const fs::path archive = game_dir / (slash == std::string::npos ? choice.file : choice.file.substr(slash + 1));
  const std::string archive_text = archive.string();
  if (!text::is_valid_utf8(archive_text)) return stage_fail<fs::path>("Некорректный путь к архиву Java");

  if (auto got = download_java_archive(url, std::nullopt, archive_text, choice.sha256); !got) {
    std::string why = got.error();
    if (why.empty()) why = ui_text("error.java_download");
    return stage_fail<fs::path>(why);
  }

  status(ui_text("launch.java_unpack"), 30);
  const std::string java_dir_text = java_dir.string();
  if (!text::is_valid_utf8(java_dir_text)) return stage_fail<fs::path>("Некорректный путь распаковки Java");
  if (auto unpacked = unpack_java_archive(archive_text, java_dir_text, choice.sha256); !unpacked)
    return stage_fail<fs::path>(fill_error("error.java_unpack", unpacked.error()));

  if (!validate_java(java_dir, tuning)) return stage_fail<fs::path>(ui_text("error.java_version"));
  if (auto found = find_java_binary(java_dir)) return *found;
  return stage_fail<fs::path>(ui_text("error.java_missing"));
}

Result<fs::path> prepare_java_runtime(const fs::path& game_dir, const std::optional<JavaIndexInfo>& index) {
  return prepare_java_runtime(game_dir, index, [](const std::string& text, std::uint8_t progress) {
    emit_launch_progress(text, progress);
  });
}

}  // namespace tarvelin::java
