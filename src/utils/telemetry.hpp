#pragma once
// Telemetry delivery: the plaintext event forms, the one sender `post_telemetry` with its
// count of consecutive failures and its back-off pause, and `send_text_event`, the gated way
// to send one text line.
//
// Telemetry is fire-and-forget: nothing reaches the user or the page, and the only trace is
// one debug line when a pause begins. Every post builds its own client (5 s for the whole
// exchange, HTTPS only, TLS 1.2 at least) and seals the event afresh (telemetry_envelope.hpp).
//
// The count and the pause live in memory only and begin at 0 in every process. Each failed
// post raises the count (saturating at 255); from the third consecutive failure on each
// failure starts a new pause from its own moment: 60 s × 2^(n−3), at most 900 s. Any 2xx
// answer clears both. Gated sends are skipped entirely while the pause lasts.
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/build_version.hpp"

namespace tarvelin::utils {

inline constexpr std::string_view kTelemetryLogTarget = "Tarvelin::utils::crash_log_handler";
// The launcher's version as the telemetry lines and the envelope carry it.
inline constexpr std::string_view kTelemetryVersion = kLauncherVersionTag;

// Consecutive failed posts, saturating at 255.
extern std::atomic<std::uint8_t> TELEMETRY_FAILURES;
// Unix seconds before which gated sends are skipped; 0: no pause.
extern std::atomic<std::uint64_t> TELEMETRY_PAUSED_UNTIL;

// The pause, in seconds, that the n-th consecutive failure starts (0 below 3).
std::uint64_t telemetry_pause_seconds(unsigned failures);

// The process clock's wall time in whole Unix seconds (0 before 1970).
std::uint64_t telemetry_now_seconds();

// Whether gated sends are to be skipped now.
bool telemetry_paused();

// Counts one failed post: raises the count, and from the third on sets the pause and logs it.
void count_telemetry_failure();
// Clears the count, then the pause.
void count_telemetry_success();

// {"text":line,"type":"text"}
std::string text_event(std::string_view line);
// {"caption":caption,"file_b64":base64 of report,"filename":name,"type":"crash"}
std::string crash_event(std::string_view caption, std::string_view report, std::string_view filename);

// Seals the plaintext event and posts it to "/api/telemetry" on the maker's API host; true
// on a 2xx answer. Checks neither the pause nor any switch (callers gate). A key that does
// not parse, an impossible encryption or a client that cannot be built answer false without
// counting; a transport error, the 5 s limit or another status answer false and count.
// Blocks the calling thread: call it on the blocking pool.
bool post_telemetry_blocking(std::string_view plaintext);
// The same as a task: runs the post on the blocking pool.
asio::awaitable<bool> post_telemetry(std::string plaintext);

// Sends `line` as a text event unless paused or the live "events" switch is off. No retry;
// the outcome stays inside.
asio::awaitable<void> send_text_event(std::string line);
// The same on the calling thread, for callers already on the blocking pool.
void send_text_event_blocking(std::string_view line);

}  // namespace tarvelin::utils
