/*
 * Composes telemetry events for a game's start, exit, anticheat findings and crashes and for a
 * system summary, and posts them from coroutines. The plain events build one line from the
 * player's identity and send it. The crash path first picks a file, then checks its switches, then
 * reads the end of that file and packs it into an event. Its file work, like the sleeps, goes
 * through runtime::blocking, so the thread that runs the coroutines is not held up.
 */
#include "utils/crash_log_handler.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "utils/telemetry.hpp"
#include "utils/telemetry_lines.hpp"
#include "utils/telemetry_sources.hpp"

namespace tarvelin::utils {

std::atomic<bool> CRASH_REPORTS_ENABLED{true};

namespace {

namespace fs = std::filesystem;

// The dot must not come first, so a file named just ".txt" has no extension here. The match is
// case-sensitive: "crash.TXT" is passed over.
bool has_txt_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "txt") == 0;
}

std::optional<fs::path> newest_crash_txt(const fs::path& crashes) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(crashes, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path());
  // Directory order is unspecified. With sorted names and the strict comparison below, files of
  // equal time give the first by name.
  std::sort(names.begin(), names.end());

  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (const auto& p : names) {
    if (!has_txt_extension(p.filename().string())) continue;
    // An error code for this file alone: one that vanishes after the listing is skipped and the
    // search goes on.
    std::error_code e;
    if (!fs::is_regular_file(p, e) || e) continue;
    const auto when = fs::last_write_time(p, e);
    if (e) continue;
    if (!best || when > best_time) {
      best = p;
      best_time = when;
    }
  }
  return best;
}

asio::awaitable<void> pause_for(std::chrono::seconds d) {
  co_await runtime::blocking([d] { clock().sleep_for(d); });
}

}  // namespace

// A crash text wins over the logs whatever their age, and latest.log is tried before debug.log. A
// crashes folder without a usable .txt file falls through to the logs.
std::optional<fs::path> choose_crash_file(const fs::path& game_dir) {
  std::error_code ec;
  const fs::path crashes = game_dir / "crashes";
  if (fs::is_directory(crashes, ec))
    if (auto found = newest_crash_txt(crashes)) return found;
  for (const char* name : {"latest.log", "debug.log"}) {
    const fs::path log = game_dir / "logs" / name;
    if (fs::exists(log, ec)) return log;
  }
  return std::nullopt;
}

// Opening at the end makes tellg the size. With a size of 15 and a limit of 10, keep is 10 and
// reading starts at byte 5. A smaller file is read whole, and an empty one gives an empty text,
// not nullopt. If the file shrinks before the read, the read falls short and the result is
// nullopt.
std::optional<std::string> read_file_tail(const fs::path& file, std::uintmax_t limit) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  const auto keep = static_cast<std::streamoff>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(size), limit));
  in.seekg(size - keep);
  std::string out(static_cast<std::size_t>(keep), '\0');
  if (!in.read(out.data(), keep)) return std::nullopt;
  return out;
}

// The player's name is taken by value so that the coroutine frame owns it across the waits.
asio::awaitable<void> send_system_report(std::string player) {
  co_await pause_for(std::chrono::seconds(3));
  const TelemetrySources sources = telemetry_sources();
  const LineIdentity id = current_line_identity(player);
  const SystemSummary sys = sources.system();
  co_await send_text_event(system_report_line(id, sys, sources.memory_mb()));
}

asio::awaitable<void> send_game_start_event(std::string player) {
  co_await send_text_event(game_start_line(current_line_identity(player)));
}

asio::awaitable<void> send_game_exit_event(std::string player, std::optional<std::int32_t> exit_code) {
  co_await send_text_event(game_exit_line(current_line_identity(player), exit_code));
}

asio::awaitable<void> send_anticheat_report(std::string player, std::string file, std::string reason) {
  const std::string line = anticheat_line(current_line_identity(player), file, reason);
  if (!telemetry_sources().switches().security) co_return;
  const std::string event = text_event(line);
  // A failed post is tried once more after 2 s with the same event, so the line keeps the identity
  // of the first attempt. The second result is not looked at.
  if (co_await post_telemetry(event)) co_return;
  co_await pause_for(std::chrono::seconds(2));
  co_await post_telemetry(event);
}

asio::awaitable<void> send_crash_report(fs::path game_dir, std::string player, std::optional<std::int32_t> exit_code) {
  // File work and the Base64 of up to 10 MiB run on the blocking pool. The lambdas capture by
  // reference: the frame outlives each wait.
  const auto chosen = co_await runtime::blocking([&game_dir] { return choose_crash_file(game_dir); });
  if (!chosen) co_return;
  // Read after the file search and before the costly read and encoding, so a switch turned off
  // during the search still stops the report.
  if (telemetry_paused() || !CRASH_REPORTS_ENABLED.load() || !telemetry_sources().switches().crash_reports) co_return;
  auto event = co_await runtime::blocking([&]() -> std::optional<std::string> {
    auto kept = read_file_tail(*chosen, kCrashTailBytes);
    if (!kept) return std::nullopt;
    const std::string native = chosen->filename().string();
    // Linux file names may hold any bytes, so the name is made valid UTF-8 before it enters the
    // caption and the event.
    const std::string filename = native.empty() ? std::string("latest.log") : text::from_utf8_lossy(native);
    const std::string caption = crash_caption(current_line_identity(player), filename, exit_code);
    return crash_event(caption, *kept, filename);
  });
  if (!event) co_return;
  co_await post_telemetry(std::move(*event));
}

}  // namespace tarvelin::utils
