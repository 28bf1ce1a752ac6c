#include "launcher/live_cache.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/single_flight.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "launcher/gate_base.hpp"
#include "utils/mirrors.hpp"
#include "utils/signing.hpp"

namespace tarvelin {

namespace {

constexpr auto kMemoLifetime = std::chrono::seconds(60);
constexpr std::string_view kMaxRevisionName = "live_max_revision";

// The last document a fetch accepted and when, shared by every user of `fetch_live`. The lock
// is held only to test, copy or replace the pair; the pair is never cleared while the process
// lives.
struct LiveMemo {
  struct Entry {
    Clock::Monotonic stored_at;
    SignedLive document;
  };
  std::mutex mutex;
  std::optional<Entry> entry;
};
LiveMemo LIVE_MEMO;

// Orders the rollback guard's read, compare and write between concurrent fetches, so that
// a lower revision finishing later can never lower the guard or overwrite a newer cache.
std::mutex guard_mutex;

bool memo_fresh() {
  std::lock_guard lock(LIVE_MEMO.mutex);
  return LIVE_MEMO.entry && clock().now() - LIVE_MEMO.entry->stored_at < kMemoLifetime;
}

std::optional<SignedLive> memo_copy() {
  std::lock_guard lock(LIVE_MEMO.mutex);
  if (!LIVE_MEMO.entry) return std::nullopt;
  return LIVE_MEMO.entry->document;
}

void remember(const SignedLive& document) {
  std::lock_guard lock(LIVE_MEMO.mutex);
  LIVE_MEMO.entry = LiveMemo::Entry{clock().now(), document};
}

std::optional<std::filesystem::path> max_revision_path() {
  auto cache = live_cache_path();
  if (!cache) return std::nullopt;
  return cache->parent_path() / kMaxRevisionName;
}

Result<http::Client> build_live_client() {
  http::ClientSettings settings;
  settings.user_agent = "Tarvelin Launcher";
  settings.connect_timeout = std::chrono::seconds(5);
  settings.total_timeout = std::chrono::seconds(600);
  return http::Client::create(std::move(settings));
}

std::vector<std::string> configured_live_mirrors() {
  auto cached = load_cached_live();
  if (!cached) return {};
  auto verified = parse_signed_live(*cached);
  if (!verified) return {};
  return mirror_urls(verified->first, "live");
}

// Step of an accepted fetch: the guard decides, then memo, cache file and guard are renewed.
void keep_if_not_older(const SignedLive& fetched, std::uint32_t revision) {
  std::lock_guard guard(guard_mutex);
  std::uint32_t max = read_live_max_revision();
  if (revision < max) {
    log::warn(kLiveTarget, cat("[Live] Редакция ", revision, " старше уже виденной ", max, ", откат не принят"));
    return;
  }
  remember(fetched);
  auto cache = live_cache_path();
  if (!cache) return;
  (void)files::write_file_safely(*cache, live_cache_text(fetched));
  if (revision > max) {
    // Through a temporary file too: a torn write would read as 0 and open the door to a
    // rollback.
    (void)files::write_file_safely(cache->parent_path() / kMaxRevisionName, std::to_string(revision));
  }
}

std::optional<VerifiedLive> answer_from_store() {
  auto stored = load_cached_live();
  if (!stored) return std::nullopt;
  auto verified = parse_signed_live(*stored);
  if (!verified) return std::nullopt;
  apply_live_settings(verified->second);
  auto gate = verified->first.endpoints.find("gate");
  if (gate != verified->first.endpoints.end()) set_gate_base(gate->second);
  return verified;
}

// Steps of a fetch that use the network: mirrors, verification and the guard. What the caller
// answers is read afterwards from the memo or the cache, as after any fetch.
bool fetch_from_mirrors() {
  // A fetch that ended between the caller's memo test and this point left a fresh memo.
  if (memo_fresh()) return true;
  std::vector<std::string> configured = configured_live_mirrors();
  auto client = build_live_client();
  if (!client) return false;

  std::vector<std::string> mirrors = utils::merge_mirrors(filter_live_mirrors(configured), LIVE_MIRRORS());
  std::uint64_t stamp = utils::mirror_stamp();
  auto fetched = utils::fetch_signed_from_mirrors(*client, mirrors, CONTENT_KEYS(), stamp);
  if (!fetched) return false;

  SignedLive document{std::move(fetched->document), std::move(fetched->signature)};
  auto verified = parse_signed_live(document);
  if (!verified) return false;
  const Live& live = verified->first;
  log::info(kLiveTarget, cat("[Live] live.json с ", fetched->mirror_url, " · ключ ", fetched->key_id, " · редакция ",
                             live.revision, " · строк ", live.ui.size(), " · настроек ", live.settings.size()));
  keep_if_not_older(document, live.revision);
  return true;
}

// The page's start-up asks for the document from several commands a few milliseconds apart,
// each finding the memo stale. A caller that finds a fetch under way waits for it and then
// answers from the memo or the cache like its own fetch would: started a moment later against
// the same mirrors, with the same configured list (only a fetch changes it, and none other is
// running), it would have brought the same document. A fetch only makes its requests on its
// own thread, so the waiters cannot hold it up.
SingleFlight<bool> LIVE_FETCHES;
const std::string kLiveFetchKey = "live.json";

}  // namespace

std::vector<std::string> LIVE_MIRRORS() {
  const BuildSettings& s = build_settings();
  return {cat("https://", s.download_host, "/live.json"),
          cat("https://", s.github_raw_host, "/", s.github_owner, "/", s.github_repo, "/main/live.json")};
}

std::string live_cache_text(const SignedLive& signed_live) {
  std::string out = "{\n  \"body\": ";
  json::append_quoted(out, signed_live.body);
  out += ",\n  \"signature\": ";
  json::append_quoted(out, signed_live.signature);
  out += "\n}";
  return out;
}

std::optional<std::filesystem::path> live_cache_path() {
  auto dir = app_config_dir();
  if (!dir) return std::nullopt;
  return *dir / "live_signed.json";
}

std::uint32_t parse_live_max_revision(std::string_view text) {
  std::string_view digits = text::trim(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t read_live_max_revision() {
  auto path = max_revision_path();
  if (!path) return 0;
  auto content = files::read_file(*path);
  if (!content || !text::is_valid_utf8(*content)) return 0;
  return parse_live_max_revision(*content);
}

std::vector<std::string> filter_live_mirrors(const std::vector<std::string>& addresses) {
  std::vector<std::string> kept;
  for (const auto& address : addresses) {
    // Blanks around an address are trimmed later by the mirror merge, so they must not
    // hide the file name here.
    std::string_view trimmed = text::trim(address);
    std::string_view before_query = trimmed.substr(0, trimmed.find('?'));
    if (text::to_lower(before_query).ends_with("/live.json")) kept.push_back(address);
  }
  return kept;
}

std::optional<SignedLive> load_cached_live() {
  if (auto held = memo_copy()) return held;
  auto path = live_cache_path();
  if (!path) return std::nullopt;
  auto content = files::read_file(*path);
  if (!content || !text::is_valid_utf8(*content)) return std::nullopt;
  auto stored = json::read<SignedLive>(*content);
  if (!stored) return std::nullopt;
  auto verified = parse_signed_live(*stored);
  if (!verified) return std::nullopt;
  if (verified->first.revision < read_live_max_revision()) {
    log::warn(kLiveTarget, cat("[Live] Сохранённая редакция ", verified->first.revision, " старше уже виденной, не принята"));
    return std::nullopt;
  }
  return std::move(*stored);
}

std::optional<nlohmann::json> apply_cached_live() {
  auto stored = load_cached_live();
  if (!stored) return std::nullopt;
  auto verified = parse_signed_live(*stored);
  if (!verified) return std::nullopt;
  apply_live_settings(verified->second);
  return std::move(verified->second);
}

std::optional<VerifiedLive> fetch_live() {
  if (!memo_fresh()) (void)LIVE_FETCHES.run(kLiveFetchKey, fetch_from_mirrors);
  return answer_from_store();
}

bool wait_for_live_fetch_waiters_for_test(std::size_t n, std::chrono::milliseconds timeout) {
  return LIVE_FETCHES.wait_for_waiters(kLiveFetchKey, n, timeout);
}

void reset_live_memo_for_test() {
  std::lock_guard lock(LIVE_MEMO.mutex);
  LIVE_MEMO.entry.reset();
}

}  // namespace tarvelin
