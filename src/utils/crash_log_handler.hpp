#pragma once
// The telemetry senders: the system report at start-up, the game's start and exit, the
// anticheat violation report and the crash report with the end of the game's crash file
// or log. All run in the background, return nothing and never report an error.
//
// Which sender honours what:
//   send_system_report, send_game_start_event, send_game_exit_event: through send_text_event
//     (skipped while paused or with the "events" switch off), no retry;
//   send_anticheat_report: ignores the pause, "security" switch, one retry after 2 s;
//   send_crash_report: skipped while paused, with CRASH_REPORTS_ENABLED false or with the
//     "crash_reports" switch off, no retry.
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvelin::utils {

// Copy of the user's "send crash reports" choice, set during start-up; true until then.
extern std::atomic<bool> CRASH_REPORTS_ENABLED;

// The report keeps at most this many bytes from the end of the file.
inline constexpr std::uintmax_t kCrashTailBytes = 10ull * 1024 * 1024;

// The newest "*.txt" (lower-case extension) directly inside "crashes" of the game folder,
// else "logs/latest.log", else "logs/debug.log"; none when there is nothing to report.
// Entries are taken in name order, so of two equally new files the first name wins.
std::optional<std::filesystem::path> choose_crash_file(const std::filesystem::path& game_dir);

// The last `limit` bytes of the file (the whole file when shorter), read with a seek so a
// huge log is never read whole; none when it cannot be read.
std::optional<std::string> read_file_tail(const std::filesystem::path& file, std::uintmax_t limit);

// Waits 3 s, then sends the e1 line.
asio::awaitable<void> send_system_report(std::string player);
asio::awaitable<void> send_game_start_event(std::string player);
asio::awaitable<void> send_game_exit_event(std::string player, std::optional<std::int32_t> exit_code);
asio::awaitable<void> send_anticheat_report(std::string player, std::string file, std::string reason);
asio::awaitable<void> send_crash_report(std::filesystem::path game_dir, std::string player,
                                        std::optional<std::int32_t> exit_code);

}  // namespace tarvelin::utils
