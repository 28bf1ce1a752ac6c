/*
 * Tests the wait a new launcher makes until the process with a given PID has ended. The processes
 * are real children, while time comes from a recording clock, so pauses can be counted and exact
 * durations compared. The three tests cover a process gone before the wait, one that outlasts it
 * and one that ends in the middle. Each also checks the log lines.
 */
#include "main/previous_launcher.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "support/child_process.hpp"
#include "support/test_clocks.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// lines comes before capture so that it is built first and destroyed last, because the callback
// writes into it through this.
struct Captured {
  std::vector<std::string> lines;
  log::ScopedCapture capture{[this](log::Level level, std::string_view target, std::string_view message) {
    // Every level other than Warn is labelled INFO.
    lines.push_back(std::string(log::Level::Warn == level ? "WARN " : "INFO ") + std::string(target) + ": " +
                    std::string(message));
  }};
};

TEST(PreviousLauncher, EndedProcessIsSeenAtOnceWithoutSleeping) {
  auto clock = std::make_shared<test::RecordingClock>();
  ScopedClock installed(clock);
  // Declared outside the block because the child object is gone by the time its PID is waited on.
  pid_t pid;
  {
    test::ChildProcess child(test::sleep_command(30));
    pid = child.pid();
  }  // killed and reaped
  Captured log;
  EXPECT_EQ(wait_for_previous_launcher(static_cast<std::uint32_t>(pid)), WaitOutcome::Ended);
  // No pauses means that the process is looked at before the first sleep.
  EXPECT_EQ(clock->pause_count(), 0u);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "INFO Tarvelin: [Update] Ожидание завершения предыдущего лаунчера (PID " + std::to_string(pid) + ")",
                           "INFO Tarvelin: [Update] Предыдущий лаунчер завершился, продолжаем запуск"}));
}

TEST(PreviousLauncher, RunningProcessTimesOutAfterFifteenSeconds) {
  auto clock = std::make_shared<test::RecordingClock>();
  ScopedClock installed(clock);
  test::ChildProcess child(test::sleep_command(60));
  auto pid = static_cast<std::uint32_t>(child.pid());
  Captured log;
  EXPECT_EQ(wait_for_previous_launcher(pid), WaitOutcome::TimedOut);
  EXPECT_EQ(clock->pause_count(), 75u);  // 15 s in 200 ms steps
  EXPECT_EQ(clock->elapsed(), 15s);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], "WARN Tarvelin: [Update] Предыдущий лаунчер (PID " + std::to_string(pid) +
                              ") не завершился за 15 с, запускаемся всё равно");
  EXPECT_FALSE(child.wait(0ms).has_value()) << "the child must still run: the wait gave up, not the child";
}

TEST(PreviousLauncher, ProcessEndingDuringTheWaitStopsIt) {
  auto clock = std::make_shared<test::RecordingClock>();
  ScopedClock installed(clock);
  test::ChildProcess child(test::sleep_command(60));
  pid_t pid = child.pid();
  // Killed on the third sleep and left unreaped: a zombie has ended too.
  clock->on_pause([pid](std::size_t sleeps) {
    if (sleeps != 3) return;
    kill(pid, SIGKILL);
    siginfo_t info{};
    // Returns once the kill has taken effect. WNOWAIT leaves the exit status in place, so the
    // child stays a zombie and can still be reaped later.
    waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  });
  Captured log;
  EXPECT_EQ(wait_for_previous_launcher(static_cast<std::uint32_t>(pid)), WaitOutcome::Ended);
  EXPECT_EQ(clock->pause_count(), 3u);
  // Three pauses of 200 ms: the check after the third one sees the end.
  EXPECT_EQ(clock->elapsed(), 600ms);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1], "INFO Tarvelin: [Update] Предыдущий лаунчер завершился, продолжаем запуск");
}

}  // namespace
}  // namespace tarvelin
