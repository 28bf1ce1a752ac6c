/*
 * Checks the exact text of a log line: UTC time with six fraction digits, level, target, colon,
 * message and newline. Fixed time points are handed to append_line, so the machine's clock plays
 * no part. One test changes the time zone of the whole process and must put it back before it
 * ends.
 */
#include "core/log_format.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tarvelin::log {
namespace {

using namespace std::chrono;

// 2026-03-01T08:15:02.004917Z
const system_clock::time_point kSample =
    system_clock::time_point(seconds(1772352902)) + microseconds(4917);

// Levels are right-aligned to five columns, so INFO and WARN have two spaces before them and the
// targets line up.
TEST(LogFormat, LinesHaveTheFixedForm) {
  struct Case {
    Level level;
    const char* expected;
  } cases[] = {
      {Level::Info, "2026-03-01T08:15:02.004917Z  INFO Tarvelin::launcher::config: [Config] сохранено\n"},
      {Level::Warn, "2026-03-01T08:15:02.004917Z  WARN Tarvelin::launcher::config: [Config] сохранено\n"},
      {Level::Error, "2026-03-01T08:15:02.004917Z ERROR Tarvelin::launcher::config: [Config] сохранено\n"},
      {Level::Debug, "2026-03-01T08:15:02.004917Z DEBUG Tarvelin::launcher::config: [Config] сохранено\n"},
      {Level::Trace, "2026-03-01T08:15:02.004917Z TRACE Tarvelin::launcher::config: [Config] сохранено\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    append_line(line, kSample, c.level, "Tarvelin::launcher::config", "[Config] сохранено");
    EXPECT_EQ(line, c.expected);
  }
}

TEST(LogFormat, TimeIsUtcWhateverTheZone) {
  const char* old = std::getenv("TZ");
  // Copied before the loop, since setenv may invalidate the pointer that getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles", "Europe/Moscow", "UTC"}) {
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value; without it the old zone could stay in force.
    tzset();
    std::string line;
    append_line(line, kSample, Level::Info, "Tarvelin", "x");
    EXPECT_TRUE(line.starts_with("2026-03-01T08:15:02.004917Z ")) << zone << ": " << line;
  }
  // A TZ that was not set is removed again and not set to an empty text, which would be a
  // different state.
  if (saved) setenv("TZ", saved->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// The fraction is cut, never rounded: 999999 microseconds stay within second 02. One microsecond
// before the epoch must round down to second -1 with fraction 999999; truncation towards zero
// would give second 0 and a negative fraction.
TEST(LogFormat, EdgesOfTheClock) {
  struct Case {
    system_clock::time_point when;
    const char* expected_prefix;
  } cases[] = {
      {system_clock::time_point(seconds(0)), "1970-01-01T00:00:00.000000Z "},
      {system_clock::time_point(seconds(1772352902)) + microseconds(999999), "2026-03-01T08:15:02.999999Z "},
      {system_clock::time_point(microseconds(-1)), "1969-12-31T23:59:59.999999Z "},
  };
  for (const Case& c : cases) {
    std::string line;
    append_line(line, c.when, Level::Info, "Tarvelin", "m");
    EXPECT_TRUE(line.starts_with(c.expected_prefix)) << line;
    EXPECT_TRUE(line.ends_with("Tarvelin: m\n")) << line;
  }
}

// Text already in the buffer stays in front, so a caller that reuses the buffer has to clear it
// between lines.
TEST(LogFormat, AppendsToTheReusedBuffer) {
  std::string buffer = "kept";
  append_line(buffer, kSample, Level::Info, "a", "b");
  EXPECT_EQ(buffer, "kept2026-03-01T08:15:02.004917Z  INFO a: b\n");
}

}  // namespace
}  // namespace tarvelin::log
