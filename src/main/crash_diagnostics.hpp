#pragma once
// The diagnostics text the page offers after a crash: a short header, then the newest crash
// report, the game's log, the game output the launcher captured and the launcher's log, each
// cut to its last lines. It only reads files; it never fails. At most 256 KiB are read from
// each file however large it has grown.
#include <cstddef>
#include <filesystem>
#include <string>

namespace tarvelin {

inline constexpr std::size_t kTailWindowBytes = 262'144;

// The last `count` lines of the file, joined by line feeds without a final one; only the
// last 256 KiB are read (their first, usually cut, line dropped). Invalid UTF-8 becomes
// U+FFFD, a carriage return before a line feed is removed. Empty when unreadable.
std::string tail_lines(const std::filesystem::path& file, std::size_t count);

// The whole text for this game folder and launcher-log folder.
std::string crash_diagnostics_text(const std::filesystem::path& game_dir, const std::filesystem::path& log_dir);

// The text for the current game folder and the launcher's own log folder.
std::string get_crash_diagnostics();

}  // namespace tarvelin
