/*
 * Checks the clock texts against fixed UTC instants, with Moscow at a constant offset and local
 * time following the TZ variable. TZ belongs to the whole process, so a scoped helper puts it back
 * for later tests.
 */
#include "utils/clock_texts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

#include "core/clock.hpp"

namespace tarvelin::utils {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// Puts the process in a POSIX time zone for its lifetime.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was unset, in which case the destructor removes the variable again.
  std::optional<std::string> saved_;
};

TEST(ClockTexts, MoscowIsUtcPlusThreeAllYear) {
  struct Case {
    sys_seconds at;
    const char* text;
  } cases[] = {
      {utc(2026, 12, 19, 22, 30, 0), "01:30:00 MSK"},  // next day there; no date shown
      {utc(2026, 7, 1, 9, 5, 7), "12:05:07 MSK"},       // no summer time
      {utc(2026, 1, 1, 0, 0, 0), "03:00:00 MSK"},
      {utc(2026, 3, 29, 20, 59, 59), "23:59:59 MSK"},
      {utc(1969, 12, 31, 23, 0, 0), "02:00:00 MSK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(moscow_time_text(c.at), c.text);
    // For the 1969 case this needs rounding down: -3599.001 s cut towards zero would read
    // 02:00:01.
    EXPECT_EQ(moscow_time_text(c.at + milliseconds(999)), c.text);  // whole seconds
  }
}

TEST(ClockTexts, LocalFollowsTheZoneRulesWithSummerTime) {
  // Central European rules: +1 in winter, +2 from the last Sunday of March.
  TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(local_time_text(utc(2026, 12, 19, 22, 30, 0)), "23:30:00 Local");
  EXPECT_EQ(local_time_text(utc(2026, 7, 1, 22, 30, 0)), "00:30:00 Local");
  // Destroyed before `zone`, so TZ returns to the Central European rules first and then to its
  // original value.
  TimeZone utc_zone("UTC0");
  EXPECT_EQ(local_time_text(utc(2026, 7, 1, 22, 30, 0)), "22:30:00 Local");
}

TEST(ClockTexts, StampsReadTheProcessClock) {
  // POSIX offsets count westwards, so +5 turns 22:30 UTC into 17:30.
  TimeZone zone("XYZ+5");  // five hours behind UTC
  auto manual = std::make_shared<ManualClock>();
  // Advancing by the difference lands on the chosen instant wherever the manual clock starts.
  manual->advance(utc(2026, 12, 19, 22, 30, 0) - manual->wall_now());
  ScopedClock use(manual);
  const auto [moscow, local] = format_time_stamps();
  EXPECT_EQ(moscow, "01:30:00 MSK");
  EXPECT_EQ(local, "17:30:00 Local");
}

}  // namespace
}  // namespace tarvelin::utils
