// The telemetry lines: the shared player-name rule, the exit-code text and each line's fields
// in their order.
#include "utils/telemetry_lines.hpp"

#include <gtest/gtest.h>

#include "core/build_version.hpp"

namespace tarvelin::utils {
namespace {

// Shared by every full-line check below: the first three strings follow the event code and the two
// times close the line, so changing a value here means changing the literals in the expected texts
// too.
const LineIdentity kId{"Steve", "B6E399C9-D8E4A1B9-63A5B7DB", "192.168.1.20", "01:30:00 MSK", "22:30:00 Local"};

TEST(TelemetryLines, PlayerNameRule) {
  struct Case {
    std::string name, written;
  } cases[] = {
      {"", "Player"},          {"   ", "Player"},      {"\t \n", "Player"},   {"Игрок", "Player"},
      {"  Игрок ", "Player"},  {"игрок", "игрок"},     {" Steve", " Steve"},  {"Steve ", "Steve "},
      {"Alex", "Alex"},
  };
  // Blanks and the placeholder name are recognised after trimming, but any other name keeps its
  // spaces, as " Steve" shows. The match is case-sensitive, so "игрок" passes unchanged. The
  // brackets in the message make blank names visible on failure.
  for (const auto& c : cases) EXPECT_EQ(telemetry_player_name(c.name), c.written) << "[" << c.name << "]";
}

TEST(TelemetryLines, ExitCodeText) {
  // A missing code becomes "0" rather than an empty field, so the number of fields stays the same.
  EXPECT_EQ(exit_code_text(std::nullopt), "0");
  EXPECT_EQ(exit_code_text(-1), "-1");
  EXPECT_EQ(exit_code_text(1), "1");
  // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(exit_code_text(-2147483647 - 1), "-2147483648");
}

TEST(TelemetryLines, SystemReportHasItsFourteenFieldsInOrder) {
  constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
  // The struct takes 12 threads before 6 cores, while the line writes cores first. Used memory is
  // 16 - 4 = 12 GiB, and 12 / 16 gives 75.00.
  SystemSummary sys{"10 (19045)", "  AMD Ryzen 5 3600 6-Core Processor  ", 12, 6, 16 * GiB, 4 * GiB};
  EXPECT_EQ(system_report_line(kId, sys, 6144),
            "e1|Steve|B6E399C9-D8E4A1B9-63A5B7DB|192.168.1.20|Windows (10 (19045))|AMD Ryzen 5 3600 6-Core Processor|"
            "6|12|12.00|16.00|75.00|6144|" + std::string(kLauncherVersionTag) + "|01:30:00 MSK|22:30:00 Local");

  // Each row pins one fallback: absent cores become threads / 2 (7 gives 3), a total of 0 yields
  // 0.00 instead of a division, and available above total counts as nothing used. In the last row
  // 3 - 1.333 GiB leaves 1.67, or 55.56 %.
  struct Case {
    const char* what;
    SystemSummary sys;
    std::string fields;  // os … used %
  } cases[] = {
      {"core query failed: half the threads", {"11 (22631)", "CPU", 8, std::nullopt, 8 * GiB, 2 * GiB},
       "Windows (11 (22631))|CPU|4|8|6.00|8.00|75.00"},
      {"odd thread count rounds down", {"0 ()", "CPU", 7, std::nullopt, 2 * GiB, 2 * GiB},
       "Windows (0 ())|CPU|3|7|0.00|2.00|0.00"},
      {"no processor listed", {"10 (19045)", std::nullopt, 0, std::nullopt, 0, 0},
       "Windows (10 (19045))|Unknown CPU|0|0|0.00|0.00|0.00"},
      {"more available than total", {"10 (19045)", "X", 2, 1, GiB, 3 * GiB},
       "Windows (10 (19045))|X|1|2|0.00|1.00|0.00"},
      {"all used", {"10 (19045)", "X", 2, 1, 3 * GiB, 0}, "Windows (10 (19045))|X|1|2|3.00|3.00|100.00"},
      {"two decimals, rounded", {"10 (19045)", "X", 2, 1, 3 * GiB, GiB + GiB / 3},
       "Windows (10 (19045))|X|1|2|1.67|3.00|55.56"},
  };
  for (const auto& c : cases) {
    const std::string line = system_report_line(kId, c.sys, 5120);
    EXPECT_EQ(line, "e1|Steve|B6E399C9-D8E4A1B9-63A5B7DB|192.168.1.20|" + c.fields + "|5120|" + std::string(kLauncherVersionTag) + "|01:30:00 MSK|22:30:00 Local")
        << c.what;
  }
}

TEST(TelemetryLines, EventLinesCarryTheirFieldsInOrder) {
  const std::string tail = "|" + std::string(kLauncherVersionTag) + "|01:30:00 MSK|22:30:00 Local";
  const std::string head = "|Steve|B6E399C9-D8E4A1B9-63A5B7DB|192.168.1.20";
  EXPECT_EQ(game_start_line(kId), "e2" + head + tail);
  EXPECT_EQ(game_exit_line(kId, -1), "e3" + head + "|-1" + tail);
  EXPECT_EQ(game_exit_line(kId, std::nullopt), "e3" + head + "|0" + tail);
  EXPECT_EQ(launcher_close_line(kId), "e4" + head + tail);
  // The path contains the separator itself and is not escaped, so this line splits into one piece
  // more than it has fields.
  EXPECT_EQ(anticheat_line(kId, "mods/x|y.jar", "чужой мод"), "e5" + head + "|mods/x|y.jar|чужой мод" + tail)
      << "fields are written as they are";
  EXPECT_EQ(crash_caption(kId, "crash-2026.txt", 1), "e6" + head + "|crash-2026.txt|1" + tail);
  EXPECT_EQ(crash_caption(kId, "latest.log", std::nullopt), "e6" + head + "|latest.log|0" + tail);
}

TEST(TelemetryLines, MemoryTexts) {
  EXPECT_EQ(gib_text(0), "0.00");
  EXPECT_EQ(gib_text(1536ull * 1024 * 1024), "1.50");
  EXPECT_EQ(used_percent_text(1, 3), "33.33");
  // A total of zero must be caught before dividing.
  EXPECT_EQ(used_percent_text(5, 0), "0.00");
}

}  // namespace
}  // namespace tarvelin::utils
