/*
 * Builds telemetry events, posts them sealed and holds back after repeated failures. An event line
 * passes the pause and the live switch, is wrapped as JSON, sealed and posted, and the outcome is
 * counted. The count and the pause are two process-wide atomics: the sender writes them after a
 * post, and the gated functions read the pause before the next one. They are updated separately,
 * so another thread may briefly see one changed and the other not.
 */
#include "utils/telemetry.hpp"

#include <algorithm>
#include <chrono>

#include "core/base64.hpp"
#include "core/build_settings.hpp"
#include "core/build_version.hpp"
#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "utils/telemetry_sources.hpp"
#include "utils/telemetry_envelope.hpp"

namespace tarvelin::utils {

std::atomic<std::uint8_t> TELEMETRY_FAILURES{0};
std::atomic<std::uint64_t> TELEMETRY_PAUSED_UNTIL{0};

namespace {

constexpr std::chrono::seconds kPostLimit{5};

http::ClientSettings telemetry_client_settings() {
  http::ClientSettings s;
  s.user_agent = cat("Tarvelin-Launcher/", kLauncherVersion, " (+", build_settings().maker_web_address, ")");
  s.total_timeout = kPostLimit;
  s.https_only = true;
  s.tls12_minimum = true;
  // The sealed envelope is for the maker's receiver alone.
  s.redirects = http::Redirects::same_origin;
  return s;
}

}  // namespace

// The third failure gives 60 s, then 120, 240 and 480; the seventh would give 960 and is cut to
// 900. The early return keeps the unsigned subtraction from wrapping, and the limit of 6 doublings
// keeps the shift in range for counts up to 255.
std::uint64_t telemetry_pause_seconds(unsigned failures) {
  if (failures < 3) return 0;
  const unsigned doublings = std::min(failures - 3, 6u);
  return std::min<std::uint64_t>(60ull << doublings, 900);
}

std::uint64_t telemetry_now_seconds() {
  const auto since = clock().wall_now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // Without this test a negative count from a clock set before 1970 would turn into a huge
  // unsigned time.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// The pause ends at the stored second itself. It is measured by the wall clock, so setting that
// clock forward or back shortens or lengthens it.
bool telemetry_paused() { return telemetry_now_seconds() < TELEMETRY_PAUSED_UNTIL.load(); }

void count_telemetry_failure() {
  std::uint8_t seen = TELEMETRY_FAILURES.load();
  std::uint8_t next;
  // A failed exchange reloads `seen`, so failures counted by several threads at once are not lost.
  // Staying at 255 matters: wrapping to 0 would drop the pause in the middle of an outage.
  do {
    next = seen == 255 ? 255 : static_cast<std::uint8_t>(seen + 1);
  } while (!TELEMETRY_FAILURES.compare_exchange_weak(seen, next));
  // Uses the count this thread stored, not a fresh read, so each failure gets the pause that
  // belongs to its own number.
  const std::uint64_t pause = telemetry_pause_seconds(next);
  if (pause == 0) return;
  TELEMETRY_PAUSED_UNTIL.store(telemetry_now_seconds() + pause);
  log::debug(kTelemetryLogTarget,
             cat("[Telemetry] Приёмник недоступен (", unsigned(next), " неудач подряд), пауза ", pause, " с"));
}

void count_telemetry_success() {
  TELEMETRY_FAILURES.store(0);
  TELEMETRY_PAUSED_UNTIL.store(0);
}

std::string text_event(std::string_view line) {
  std::string out = R"({"text":)";
  json::append_quoted(out, line);
  out += R"(,"type":"text"})";
  return out;
}

std::string crash_event(std::string_view caption, std::string_view report, std::string_view filename) {
  std::string out;
  // Base64 turns each started group of 3 bytes into 4 characters: a 4-byte report takes (4 + 2) /
  // 3 * 4 = 8. The 64 covers the fixed text and quotes. Escapes may exceed the estimate, and the
  // string then grows.
  out.reserve(caption.size() + filename.size() + (report.size() + 2) / 3 * 4 + 64);
  out += R"({"caption":)";
  json::append_quoted(out, caption);
  out += R"(,"file_b64":")";
  out += base64::encode(report);
  out += R"(","filename":)";
  json::append_quoted(out, filename);
  out += R"(,"type":"crash"})";
  return out;
}

bool post_telemetry_blocking(std::string_view plaintext) {
  const BuildSettings& settings = build_settings();
  // Sealing and client set-up come before any counting, so a local fault does not start a pause
  // meant for an unreachable receiver.
  auto body = seal_telemetry(plaintext, settings.telemetry_public_key);
  if (!body) return false;
  auto client = http::Client::create(telemetry_client_settings());
  if (!client) return false;

  http::Request request;
  request.method = "POST";
  request.url = cat("https://", settings.api_host, "/api/telemetry");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(*body);
  // Only the status matters; the answer's body is passed over unread.
  const http::BodySink discard{[](const http::Response&) { return true; }, [](std::string_view) { return true; }, nullptr};
  const auto answer = client->stream(request, discard);
  if (answer && answer->success()) {
    count_telemetry_success();
    return true;
  }
  count_telemetry_failure();
  return false;
}

asio::awaitable<bool> post_telemetry(std::string plaintext) {
  // By reference: the frame outlives the wait, and g++ 12 mishandles init-captures that move
  // out of a coroutine's own variables (the moved string is freed twice).
  co_return co_await runtime::blocking([&plaintext] { return post_telemetry_blocking(plaintext); });
}

// Takes the line by value because the task may run after the caller's string is gone. Pause and
// switch are read when the task runs, not when it is created.
asio::awaitable<void> send_text_event(std::string line) {
  if (telemetry_paused()) co_return;
  if (!telemetry_sources().switches().events) co_return;
  co_await post_telemetry(text_event(line));
}

void send_text_event_blocking(std::string_view line) {
  if (telemetry_paused()) return;
  if (!telemetry_sources().switches().events) return;
  post_telemetry_blocking(text_event(line));
}

}  // namespace tarvelin::utils
