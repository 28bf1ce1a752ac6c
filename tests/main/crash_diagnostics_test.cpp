// The crash diagnostics text over real files in a temporary home.
#include "main/crash_diagnostics.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/build_version.hpp"
#include "core/clock.hpp"
#include "main/game_dir_source.hpp"
#include "platform/system_info.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

// ofstream does not create folders, so the parents are made first. Binary mode keeps "\r\n"
// exactly as given, which the line-end cases rely on. The temporary stream closes at the end of
// its statement, so the file is complete when the call returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Stops just before the timestamp, the one part a test can't predict, so callers compare with
// starts_with and not with equality.
std::string header(const fs::path& game_dir) {
  return "=== Tarvelin Diagnostics (launcher v" + std::string(kLauncherVersion) + ") ===\nGame dir: " + game_dir.string() +
         "\nOS: " + platform::os_description() + "\nGenerated: ";
}

TEST(CrashDiagnostics, UnusedGameFolderGivesHeaderAndNote) {
  test::TempHome home;
  const fs::path game = home.root() / "game";
  const std::string text = crash_diagnostics_text(game, home.root() / "logs");
  ASSERT_TRUE(text.starts_with(header(game))) << text;
  // The first line feed ends the "Generated" line and the second leaves a blank line before the
  // note.
  EXPECT_TRUE(text.ends_with("\n\n(Логов нет: игра ещё не запускалась из этой папки.)\n")) << text;
  // The "Generated" line is the Unix time in whole seconds.
  const auto at = text.find("Generated: ") + 11;
  // The marker is 11 characters long, so at points to the first digit and the number runs up to
  // the line feed. The header assertion above has to come first: it proves the marker is there,
  // whereas npos + 11 would wrap round to 10.
  const long long stamp = std::stoll(text.substr(at, text.find('\n', at) - at));
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  // Five seconds of slack covers the time between building the text and reading the clock here.
  EXPECT_LE(std::llabs(now - stamp), 5);
  EXPECT_NE(platform::os_description().find("Linux"), std::string::npos);
}

TEST(CrashDiagnostics, SectionsInOrderWithTheirTails) {
  test::TempHome home;
  const fs::path game = home.root() / "game";
  const fs::path logs = home.root() / "Tarvelin";
  write(game / "crash-reports" / "crash-a.txt", "old report\n");
  write(game / "crash-reports" / "crash-b.txt", "new report\r\nsecond line\r\n");
  // A folder among the reports, which gets the newest time below and also sorts last by name. If
  // folders were candidates, it would win on both counts.
  fs::create_directories(game / "crash-reports" / "zz-folder");
  const auto now = fs::file_time_type::clock::now();
  // The times are set by hand because files written one right after another may carry nearly equal
  // ones. The report one hour old must beat the one two hours old.
  fs::last_write_time(game / "crash-reports" / "crash-a.txt", now - std::chrono::hours(2));
  fs::last_write_time(game / "crash-reports" / "crash-b.txt", now - std::chrono::hours(1));
  fs::last_write_time(game / "crash-reports" / "zz-folder", now);
  // No line feed at the end of this file, yet its section in the expected text still ends with
  // one.
  write(game / "logs" / "latest.log", "one\ntwo\nthree");
  write(game / "launcher_debug_game.log", "out\n");
  write(logs / "launcher.log", "L1\nL2\n");

  const std::string text = crash_diagnostics_text(game, logs);
  // The header has only single line feeds, so the first "\n\n" marks where the sections start.
  // Cutting there keeps the changing timestamp out of the comparison.
  const auto body = text.substr(text.find("\n\n"));
  // An exact comparison also proves what is absent: crash-a.txt is not shown, since only the
  // newest report gets a section, and "\r\n" has become "\n".
  EXPECT_EQ(body,
            "\n\n=== crash-reports/crash-b.txt ===\nnew report\nsecond line\n"
            "\n=== logs/latest.log (последние 300 строк) ===\none\ntwo\nthree\n"
            "\n=== launcher_debug_game.log (последние 150 строк) ===\nout\n"
            "\n=== launcher.log (последние 150 строк) ===\nL1\nL2\n");
}

TEST(CrashDiagnostics, CrashReportEdges) {
  test::TempHome home;
  const fs::path game = home.root() / "game";
  // Only folders: no crash-report part.
  fs::create_directories(game / "crash-reports" / "sub");
  EXPECT_EQ(crash_diagnostics_text(game, home.root()).find("crash-reports/"), std::string::npos);
  // Equal times: the one listed later (by name) wins.
  write(game / "crash-reports" / "a.txt", "A\n");
  write(game / "crash-reports" / "b.txt", "B\n");
  // One stored value is used for both files so that the tie is exact; two calls to now() could
  // differ. It also leaves the "sub" folder newer than either report, and that folder still must
  // not be picked.
  const auto when = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  fs::last_write_time(game / "crash-reports" / "a.txt", when);
  fs::last_write_time(game / "crash-reports" / "b.txt", when);
  EXPECT_NE(crash_diagnostics_text(game, home.root()).find("=== crash-reports/b.txt ===\nB\n"), std::string::npos);
}

TEST(CrashDiagnostics, UnreadableLogKeepsItsHeadingWithAnEmptyBody) {
  // Permission bits don't stop root, so the read would succeed and the body would not be empty.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test::TempHome home;
  const fs::path game = home.root() / "game";
  write(game / "logs" / "latest.log", "secret\n");
  fs::permissions(game / "logs" / "latest.log", fs::perms::none);
  const std::string text = crash_diagnostics_text(game, home.root());
  // The heading's own line feed is followed directly by another one, which is what an empty body
  // looks like.
  EXPECT_NE(text.find("\n=== logs/latest.log (последние 300 строк) ===\n\n"), std::string::npos) << text;
}

TEST(TailLines, ReadsOnlyTheLastWindow) {
  test::TempHome home;
  const fs::path file = home.root() / "big.log";
  // 1 MiB of numbered lines: only the last 256 KiB count and the cut first line is dropped.
  std::string bytes;
  for (int i = 0; bytes.size() < (1u << 20); ++i) bytes += "line " + std::to_string(i) + " ......................\n";
  write(file, bytes);
  // 150 of these short lines take up only a few KiB, so here the line count is the limit and not
  // the window.
  const std::string tail = tail_lines(file, 150);
  std::string expected_tail;
  {
    std::string_view all = bytes;
    // The final line feed ends the last line. Left in, it would use up one of the 150 steps below
    // on the empty text after it.
    all.remove_suffix(1);
    std::size_t cut = all.size();
    // Each step moves cut back to the previous line feed; starting at cut - 1 avoids finding the
    // same one again. With one step on "a\nb", cut goes from 3 to 1 and "b" remains.
    for (int n = 0; n < 150; ++n) cut = all.rfind('\n', cut - 1);
    expected_tail = std::string(all.substr(cut + 1));
  }
  EXPECT_EQ(tail, expected_tail);
  // A window whose start is cut mid-line never shows that partial line, even when all of
  // the window's lines are asked for.
  const std::string window = tail_lines(file, 1'000'000);
  const std::string_view last_window = std::string_view(bytes).substr(bytes.size() - kTailWindowBytes);
  const auto first_full = last_window.find('\n') + 1;
  std::string expected(last_window.substr(first_full));
  // tail_lines returns its text without the last line feed, so the expected text loses it too.
  expected.pop_back();
  EXPECT_EQ(window, expected);
}

TEST(TailLines, LineEndsAndInvalidBytes) {
  test::TempHome home;
  // The final line feed ends a line and adds no empty one, while an empty line in the middle
  // stays. The byte 0xFF can't occur in UTF-8 and becomes U+FFFD, written as EF BF BD.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\r\n", "a\nb"},
      {"a\nb", "a\nb"},
      {"a\n\nb\n", "a\n\nb"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
      {"", ""},
      {"x\ry\n", "x\ry"},  // only a carriage return before a line feed goes
  };
  for (const auto& [bytes, lines] : cases) {
    write(home.root() / "f.log", bytes);
    EXPECT_EQ(tail_lines(home.root() / "f.log", 10), lines);
  }
  // A file that doesn't exist reads the same as an empty one, not as an error.
  EXPECT_EQ(tail_lines(home.root() / "missing.log", 10), "");
}

TEST(CrashDiagnostics, CommandUsesTheGameFolderAndTheLauncherLog) {
  test::TempHome home;
  const fs::path game = home.root() / "g";
  auto saved = game_dir_source();
  // The source is shared by the whole process, and this replacement refers to the local variable
  // game. It must therefore be put back before the test ends, or later callers would use a dead
  // reference.
  game_dir_source() = [&] { return game; };
  write(home.data_home() / "Tarvelin" / "launcher.log", "started\n");
  const std::string text = get_crash_diagnostics();
  game_dir_source() = saved;
  EXPECT_TRUE(text.starts_with(header(game)));
  EXPECT_NE(text.find("\n=== launcher.log (последние 150 строк) ===\nstarted\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvelin

#include "launcher/config.hpp"

namespace tarvelin {
namespace {

// Without a replacement the game folder is the one the user settings name.
TEST(CrashDiagnostics, GameFolderComesFromTheUserSettings) {
  test::TempHome home;
  UserConfig config = default_user_config();
  // Only the folder differs from the defaults, so the header below can name it only if the saved
  // settings were read back.
  config.game_dir = home.root() / "Games" / "MC";
  // Stops here on failure, since the checks below mean nothing if the settings were not saved.
  ASSERT_TRUE(save_user_config(config));
  write(home.root() / "Games" / "MC" / "logs" / "latest.log", "from settings\n");
  const std::string text = get_crash_diagnostics();
  EXPECT_TRUE(text.starts_with(header(home.root() / "Games" / "MC"))) << text;
  EXPECT_NE(text.find("=== logs/latest.log (последние 300 строк) ===\nfrom settings\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin
