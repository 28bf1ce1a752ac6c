// The telemetry senders against the receiver double, and the choice and tail of the crash file.
#include "utils/crash_log_handler.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/build_version.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "launcher/tuning.hpp"
#include "support/settings_file.hpp"
#include "support/telemetry_receiver.hpp"
#include "launcher/telemetry_inputs.hpp"
#include "utils/telemetry.hpp"
#include "utils/telemetry_sources.hpp"

namespace tarvelin::utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ServiceWorld;
using test::TelemetryInbox;

// The ull suffix makes the product 64 bits wide. 4 * GiB is 4294967296, one more than 32 bits can
// hold.
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;
constexpr std::size_t MiB = 1024 * 1024;
// The start shared by event lines sent for "Steve". It opens with its own separator, so "e2" +
// kHead needs none between them. Tests that end up with another player name spell the whole line
// out instead.
const std::string kHead = "|Steve|B6E399C9-D8E4A1B9-63A5B7DB|192.168.1.20";
// The shared end of the event lines. An event's own fields go between kHead and kTail, as in "e3"
// + kHead + "|-1" + kTail.
const std::string kTail = "|" + std::string(kLauncherVersionTag) + "|01:30:00 MSK|22:30:00 Local";

// Fixed answers let whole event lines be compared as text. The processor name ends in a space on
// purpose, to show that the report trims it, and one value stays nullopt to cover a system that
// can't tell it.
TelemetrySources fixed_sources() {
  TelemetrySources s;
  s.hwid = [] { return std::string("B6E399C9-D8E4A1B9-63A5B7DB"); };
  s.local_ip = [] { return std::optional<std::string>("192.168.1.20"); };
  s.time_stamps = [] { return std::pair<std::string, std::string>("01:30:00 MSK", "22:30:00 Local"); };
  s.system = [] { return SystemSummary{"10 (19045)", "Intel(R) Core(TM) i5 ", 8, std::nullopt, 16 * GiB, 4 * GiB}; };
  s.memory_mb = [] { return std::uint32_t{6144}; };
  // The switches are the one source left real. Without this, what a test passes to
  // apply_live_settings would not reach the senders.
  s.switches = launcher_telemetry_sources().switches;
  return s;
}

// Makes missing parent folders first, so tests can name nested paths freely. The stream is a
// temporary and closes at the end of its statement, so the bytes are on file before a caller sets
// the file's time.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Bytes whose every position is recognisable, so a wrong offset shows.
std::string numbered_bytes(std::size_t size) {
  std::string out(size, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern. Position 0 gives 0, while
  // position 256 gives (1792 + 1) & 0xff = 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return out;
}

// The receiver double on the API host, fixed identity texts, a manual clock, no failures,
// no pause, crash reports allowed and the built-in switches.
class TelemetrySenders : public ::testing::Test {
 protected:
  // Also called by hand between the cases of the skipping test, so it has to work repeatedly. It
  // resets process-wide state only: the inbox keeps its counts and the manual clock its time.
  void SetUp() override {
    TELEMETRY_FAILURES = 0;
    TELEMETRY_PAUSED_UNTIL = 0;
    CRASH_REPORTS_ENABLED = true;
    LIVE_SETTINGS.store(std::nullopt);
  }
  // These values outlive the fixture. A pause or a switch left behind would silence the senders in
  // later tests of the same process.
  void TearDown() override {
    TELEMETRY_FAILURES = 0;
    TELEMETRY_PAUSED_UNTIL = 0;
    CRASH_REPORTS_ENABLED = true;
    LIVE_SETTINGS.store(std::nullopt);
  }
  // The pause is an absolute time in seconds, with 0 for none. 900 seconds is far longer than the
  // 3 s and 2 s waits the tests expect of the senders.
  void pause_telemetry() { TELEMETRY_PAUSED_UNTIL = telemetry_now_seconds() + 900; }

  // Members are built in this order and destroyed in reverse, and the order matters: the guard
  // needs the clock, the inbox needs the world, and the game path needs the world's home.
  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  ScopedClock clock_guard{manual};
  ScopedTelemetrySources sources{fixed_sources()};
  ServiceWorld world;
  TelemetryInbox inbox{world.svc, world.telemetry()};
  // Only a path. The folder appears once a test writes a file below it, which lets the skipping
  // test begin with no game folder at all.
  fs::path game = world.home.root() / "game";
};

TEST_F(TelemetrySenders, SystemReportWaitsThreeSecondsThenSendsFourteenFields) {
  const auto before = manual->now();
  runtime::block_on(send_system_report("  "));
  // Measured on the manual clock, so the sender's wait moves that clock forward and the test need
  // not spend three real seconds.
  EXPECT_GE(manual->now() - before, 3s);
  const auto events = inbox.events();
  ASSERT_EQ(events.size(), 1u);
  const auto event = nlohmann::json::parse(events[0]);
  const std::string line = event["text"];
  EXPECT_EQ(event["type"], "text");
  // The blank name became "Player". Memory follows from the fixed sources: 16 - 4 = 12.00 GiB used
  // of 16.00, and 12 / 16 = 75.00 percent.
  EXPECT_EQ(line, "e1|Player|B6E399C9-D8E4A1B9-63A5B7DB|192.168.1.20|Windows (10 (19045))|Intel(R) Core(TM) i5|4|8|"
                  "12.00|16.00|75.00|6144|" + std::string(kLauncherVersionTag) + "|01:30:00 MSK|22:30:00 Local");
  // Fourteen separators mean the event code plus fourteen fields. A separator inside a value would
  // raise the count.
  EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 14);
}

TEST_F(TelemetrySenders, TextEventsStayQuietWhilePausedAndSwitchedOff) {
  pause_telemetry();
  runtime::block_on(send_system_report("Steve"));
  runtime::block_on(send_game_start_event("Steve"));
  runtime::block_on(send_game_exit_event("Steve", 1));
  // posts() also counts attempts answered with an error, so zero means that nothing was even
  // tried.
  EXPECT_EQ(inbox.posts(), 0u);

  // The pause has to end first; otherwise it alone could explain the silence that the events
  // switch is meant to cause.
  TELEMETRY_PAUSED_UNTIL = 0;
  apply_live_settings(nlohmann::json{{"telemetry", {{"events", false}}}});
  runtime::block_on(send_game_start_event("Steve"));
  EXPECT_EQ(inbox.posts(), 0u);

  LIVE_SETTINGS.store(std::nullopt);
  runtime::block_on(send_game_start_event("Steve"));
  runtime::block_on(send_game_exit_event("Steve", std::nullopt));
  runtime::block_on(send_game_exit_event("Steve", -1));
  // A missing exit code is sent as 0 and a negative one keeps its sign. The whole list is
  // compared, so the events held back earlier must not turn up late either.
  EXPECT_EQ(inbox.events(), (std::vector<std::string>{
                                nlohmann::json{{"text", "e2" + kHead + kTail}, {"type", "text"}}.dump(),
                                nlohmann::json{{"text", "e3" + kHead + "|0" + kTail}, {"type", "text"}}.dump(),
                                nlohmann::json{{"text", "e3" + kHead + "|-1" + kTail}, {"type", "text"}}.dump(),
                            }));
}

TEST_F(TelemetrySenders, AnticheatReportIgnoresThePauseAndRetriesOnceAfterTwoSeconds) {
  pause_telemetry();
  runtime::block_on(send_anticheat_report("Steve", "mods/cheat.jar", "чужой мод"));
  const std::string expected =
      nlohmann::json{{"text", "e5" + kHead + "|mods/cheat.jar|чужой мод" + kTail}, {"type", "text"}}.dump();
  EXPECT_EQ(inbox.events(), std::vector<std::string>{expected});
  EXPECT_EQ(TELEMETRY_PAUSED_UNTIL.load(), 0u) << "its success clears the pause";

  // The double now refuses both the first try and its retry. With the one post from before, that
  // makes 1 + 2 = 3, and the failure count goes from 0 to 2.
  inbox.answer(503);
  const auto before = manual->now();
  runtime::block_on(send_anticheat_report("Steve", "mods/cheat.jar", "чужой мод"));
  EXPECT_EQ(inbox.posts(), 3u) << "one retry after a failed post";
  EXPECT_GE(manual->now() - before, 2s);
  EXPECT_EQ(TELEMETRY_FAILURES.load(), 2);

  // The anticheat report has a switch of its own. The count stays at 3, so with it off there is
  // neither a post nor a retry.
  apply_live_settings(nlohmann::json{{"telemetry", {{"security", false}}}});
  runtime::block_on(send_anticheat_report("Steve", "f", "r"));
  EXPECT_EQ(inbox.posts(), 3u) << "security switch off";
}

TEST_F(TelemetrySenders, CrashReportCarriesTheLastTenMebibytesOfTheNewestCrashFile) {
  // 2 MiB over the limit, so the tail must begin at offset 2 MiB and the first bytes must be
  // missing from the report.
  const std::string big = numbered_bytes(12 * MiB);
  write_file(game / "crashes" / "crash-2026-12-19_05.40.00-client.txt", big);
  write_file(game / "crashes" / "older.txt", "old");
  // This file was written last and would be the newest, so its time is set back an hour.
  // latest.log stays newer than both, which shows that a crash file wins over the log whatever
  // their ages.
  fs::last_write_time(game / "crashes" / "older.txt", fs::file_time_type::clock::now() - 1h);
  write_file(game / "logs" / "latest.log", "log");

  runtime::block_on(send_crash_report(game, "Steve", -1));
  const auto events = inbox.events();
  ASSERT_EQ(events.size(), 1u) << (inbox.refusals().empty() ? "" : inbox.refusals()[0]);
  // Compared whole: keys in order, compact, the Base64 of exactly the last 10 MiB.
  const std::string caption = "e6" + kHead + "|crash-2026-12-19_05.40.00-client.txt|-1" + kTail;
  const std::string expected = R"({"caption":")" + caption + R"(","file_b64":")" +
                               base64::encode(std::string_view(big).substr(2 * MiB)) +
                               R"(","filename":"crash-2026-12-19_05.40.00-client.txt","type":"crash"})";
  // The body holds nearly 14 million Base64 characters. Comparing inside EXPECT_TRUE keeps a
  // failure from printing both texts; 300 characters are enough to see the caption.
  EXPECT_TRUE(events[0] == expected) << events[0].substr(0, 300);
}

TEST_F(TelemetrySenders, CrashReportIsSkippedWhilePausedOrSwitchedOffOrWithNothingToSend) {
  runtime::block_on(send_crash_report(game, "Steve", 1));
  EXPECT_EQ(inbox.posts(), 0u) << "no crash file, no log";

  // From here on there is something to send, so silence in the cases below can come only from the
  // condition each one arranges.
  write_file(game / "logs" / "debug.log", "debug");
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"paused", [&] { pause_telemetry(); }},
      {"crash reports disabled by the user", [&] { CRASH_REPORTS_ENABLED = false; }},
      {"crash_reports switch off",
       [&] { apply_live_settings(nlohmann::json{{"telemetry", {{"crash_reports", false}}}}); }},
  };
  for (const auto& c : cases) {
    // Undoes the previous case, so that exactly one condition holds at a time.
    SetUp();
    c.arrange();
    runtime::block_on(send_crash_report(game, "Steve", 1));
    EXPECT_EQ(inbox.posts(), 0u) << c.what;
  }
  // With every condition lifted the same file is sent, which proves that the file was not the
  // reason for the silence. The empty name becomes "Player" and the missing exit code 0.
  SetUp();
  runtime::block_on(send_crash_report(game, "", std::nullopt));
  const auto events = inbox.events();
  ASSERT_EQ(events.size(), 1u);
  const auto event = nlohmann::json::parse(events[0]);
  EXPECT_EQ(event["filename"], "debug.log");
  EXPECT_EQ(event["file_b64"], base64::encode(std::string_view("debug")));
  EXPECT_EQ(event["caption"], "e6|Player|B6E399C9-D8E4A1B9-63A5B7DB|192.168.1.20|debug.log|0" + kTail);
}

TEST_F(TelemetrySenders, CrashFileNamesThatAreNotUnicodeAreSentWithReplacementCharacters) {
  // 0xff and 0xfe can't occur in UTF-8, and a JSON string must be valid Unicode. Each of the two
  // bytes turns into one U+FFFD.
  write_file(game / "crashes" / "crash-\xff\xfe.txt", "boom");
  runtime::block_on(send_crash_report(game, "Игрок", 139));
  const auto events = inbox.events();
  ASSERT_EQ(events.size(), 1u);
  const auto event = nlohmann::json::parse(events[0]);
  EXPECT_EQ(event["filename"], "crash-\uFFFD\uFFFD.txt");
  // The Cyrillic player name is replaced by "Player" as well, while the exit code 139 passes
  // unchanged.
  EXPECT_EQ(event["caption"], "e6|Player|B6E399C9-D8E4A1B9-63A5B7DB|192.168.1.20|crash-\uFFFD\uFFFD.txt|139" + kTail);
}

// Uses no fixture, so no source is replaced. Values differ from machine to machine, so only their
// shape and limits are checked.
TEST(TelemetrySources, TheLauncherReportsThisMachine) {
  const TelemetrySources real = default_telemetry_sources();
  const LineIdentity id = current_line_identity("Steve");
  // Three groups of eight characters and two dashes: 3 * 8 + 2 = 26.
  EXPECT_EQ(id.hwid.size(), 26u);
  EXPECT_EQ(id.hwid, real.hwid());
  EXPECT_FALSE(id.ip.empty());
  EXPECT_TRUE(id.msk.ends_with(" MSK"));
  EXPECT_TRUE(id.local.ends_with(" Local"));
  const SystemSummary sys = real.system();
  EXPECT_GE(sys.threads, 1u);
  EXPECT_GT(sys.total_memory, 0u);
  EXPECT_LE(sys.available_memory, sys.total_memory);
  const std::string line = system_report_line(id, sys, real.memory_mb());
  // With real values too, no field may bring in a separator of its own.
  EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 14) << line;
}

class CrashFileChoice : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path game = home.root() / "game";
  // Uses the relative path as content and sets the file's time back from base by the given
  // minutes.
  void file(const std::string& rel, int age_minutes) {
    write_file(game / rel, rel);
    fs::last_write_time(game / rel, base - std::chrono::minutes(age_minutes));
  }
  // One instant for the whole test. Reading the clock per file would give files of equal age
  // slightly different times, and the tie case would no longer be a tie.
  fs::file_time_type base = fs::file_time_type::clock::now();
};

TEST_F(CrashFileChoice, NewestLowerCaseTxtThenLatestLogThenDebugLog) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> files;  // path, age in minutes
    std::optional<std::string> chosen;
  } cases[] = {
      {"extension test is case-sensitive", {{"crashes/a.txt", 10}, {"crashes/b.TXT", 1}}, "crashes/a.txt"},
      {"newest wins", {{"crashes/a.txt", 10}, {"crashes/b.txt", 1}, {"crashes/c.txt", 5}}, "crashes/b.txt"},
      {"equal times: first name", {{"crashes/b.txt", 3}, {"crashes/a.txt", 3}}, "crashes/a.txt"},
      {"a leading dot alone is no extension", {{"crashes/.txt", 1}, {"logs/latest.log", 5}}, "logs/latest.log"},
      {"dots inside count", {{"crashes/..txt", 1}, {"crashes/x.log.txt", 2}}, "crashes/..txt"},
      {"no qualifying entry: latest.log", {{"crashes/a.log", 1}, {"logs/latest.log", 5}, {"logs/debug.log", 1}},
       "logs/latest.log"},
      {"empty crashes, no latest.log: debug.log", {{"logs/debug.log", 1}}, "logs/debug.log"},
      {"folders named .txt do not count", {{"crashes/dir.txt/inner", 1}, {"logs/debug.log", 1}}, "logs/debug.log"},
      {"nothing to report", {{"crashes/readme.md", 1}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Files of the previous case would compete with this one's. The crashes folder is made again
    // even for cases that put nothing in it.
    fs::remove_all(game);
    fs::create_directories(game / "crashes");
    for (const auto& [rel, age] : c.files) file(rel, age);
    const auto got = choose_crash_file(game);
    if (!c.chosen) {
      EXPECT_FALSE(got) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, game / *c.chosen) << c.what;
  }
}

TEST_F(CrashFileChoice, ALinkToATxtFileCountsAsItsTarget) {
  file("elsewhere/real.txt", 0);
  fs::create_directories(game / "crashes");
  fs::create_symlink(game / "elsewhere/real.txt", game / "crashes/link.txt");
  fs::create_symlink(game / "missing.txt", game / "crashes/broken.txt");
  // The answer is the link's own path, not its target's. The broken link beside it is passed over
  // and must not make the whole choice fail.
  EXPECT_EQ(choose_crash_file(game), game / "crashes/link.txt");
}

TEST_F(CrashFileChoice, TailKeepsTheLastBytesOnly) {
  const std::string exact = numbered_bytes(10 * MiB);
  write_file(game / "exact.log", exact);
  EXPECT_EQ(read_file_tail(game / "exact.log", kCrashTailBytes), exact) << "exactly 10 MiB is sent whole";
  write_file(game / "small.log", "abcdef");
  // Six bytes with a limit of 4: reading starts at offset 6 - 4 = 2, which leaves "cdef".
  EXPECT_EQ(read_file_tail(game / "small.log", 4), "cdef");
  EXPECT_EQ(read_file_tail(game / "small.log", 6), "abcdef");
  write_file(game / "empty.log", "");
  // An empty file reads successfully as an empty text. Only a path that can't be read gives no
  // value, so callers can tell the two apart.
  EXPECT_EQ(read_file_tail(game / "empty.log", 4), "");
  EXPECT_FALSE(read_file_tail(game / "missing.log", 4));
  EXPECT_FALSE(read_file_tail(game, 4)) << "a folder does not read";
}

}  // namespace
}  // namespace tarvelin::utils
