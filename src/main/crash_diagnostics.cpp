/*
 * Assembles a plain-text report for crash diagnosis: a short header, then the ends of the newest
 * crash report and of the log files that exist. Reading is best effort, so an unreadable file
 * gives an empty section instead of an error. Each section passes through the same tail reader,
 * which bounds both the bytes taken from a large file and the lines shown.
 */
#include "main/crash_diagnostics.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "main/game_dir_source.hpp"
#include "main/version.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_info.hpp"

namespace tarvelin {

namespace fs = std::filesystem;

// Reads at most about one window from the end of the file, splits it into lines and joins the last
// `count` of them without a final newline. A file that cannot be opened or read gives an empty
// string.
std::string tail_lines(const fs::path& file, std::size_t count) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::error_code ec;
  const auto size_or = fs::file_size(file, ec);
  // An unknown size counts as 0, which leads to reading the file from its start.
  const std::uintmax_t size = ec ? 0 : size_or;
  std::uintmax_t start = 0;
  if (size >= kTailWindowBytes) {
    start = size - kTailWindowBytes;
    in.seekg(static_cast<std::streamoff>(start));
    if (!in) return {};
  }
  std::string raw;
  if (start > 0) {
    raw.resize(kTailWindowBytes);
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    // Keeps only the bytes really read, in case the file shrank after its size was taken.
    raw.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (in.bad()) return {};
  std::string text = text::from_utf8_lossy(raw);
  std::string_view rest = text;
  if (start > 0) {
    // The window usually begins inside a line, so that fragment is dropped. If the window holds no
    // newline at all, the text is kept.
    const auto nl = rest.find('\n');
    if (nl != std::string_view::npos) rest.remove_prefix(nl + 1);
  }
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // With 500 lines and a count of 400, output starts at index 100; a shorter file is shown whole.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

namespace {

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void append_part(std::string& out, std::string_view heading, const fs::path& file, std::size_t count) {
  out += '\n';
  out.append(heading);
  out += '\n';
  out += tail_lines(file, count);
  out += '\n';
}

std::optional<fs::path> newest_crash_report(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing error ends the scan but keeps the files already found.
    if (ec) break;
    if (is_regular(it->path())) files.push_back(it->path());
  }
  // Listing order is name order, so the result never depends on the file system.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (const auto& file : files) {
    std::error_code tec;
    const auto when = fs::last_write_time(file, tec);
    if (tec) continue;
    // On equal times the later name wins, because the files are visited in name order.
    if (!best || when >= best_time) {
      best = file;
      best_time = when;
    }
  }
  return best;
}

// Counts a last line without a newline, but nothing after a final one: "a\nb" and "a\nb\n" both
// give 2.
std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    ++lines;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::string crash_diagnostics_text(const fs::path& game_dir, const fs::path& log_dir) {
  const auto since = clock().wall_now().time_since_epoch();
  // A clock set before 1970 is reported as 0.
  const long long seconds = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
  std::string out = cat("=== Tarvelin Diagnostics (launcher v", kLauncherVersion, ") ===\n", "Game dir: ",
                        game_dir.string(), "\n", "OS: ", platform::os_description(), "\n", "Generated: ",
                        std::to_string(seconds), "\n");

  if (auto report = newest_crash_report(game_dir / "crash-reports")) {
    append_part(out, cat("=== crash-reports/", text::from_utf8_lossy(report->filename().string()), " ==="), *report,
                400);
  }
  struct LogPart {
    fs::path file;
    std::string_view heading;
    std::size_t count;
  };
  const LogPart logs[] = {
      {game_dir / "logs" / "latest.log", "=== logs/latest.log (последние 300 строк) ===", 300},
      {game_dir / "launcher_debug_game.log", "=== launcher_debug_game.log (последние 150 строк) ===", 150},
      {log_dir / "launcher.log", "=== launcher.log (последние 150 строк) ===", 150},
  };
  for (const auto& part : logs) {
    if (is_regular(part.file)) append_part(out, part.heading, part.file, part.count);
  }
  // The header normally has 4 lines. Even an empty section adds a blank line, a heading and an
  // empty line, making 7, so 5 or fewer means that no section was added.
  if (count_lines(out) <= 5) out += "\n(Логов нет: игра ещё не запускалась из этой папки.)\n";
  return out;
}

std::string get_crash_diagnostics() {
  auto local = platform::local_app_data_dir();
  // Without a local data folder the log is looked for under the current directory.
  const fs::path log_dir = (local ? *local : fs::path(".")) / "Tarvelin";
  return crash_diagnostics_text(game_dir_source()(), log_dir);
}

}  // namespace tarvelin
