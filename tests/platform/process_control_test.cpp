/*
 * Starts real helper processes through spawn_process and checks what comes back: an exit code, the
 * text the child wrote to its output file, or an error. Control goes from the spawn to a handle
 * and then through try_wait, wait_for or wait, which keep answering the same code once the child
 * has been reaped. Until that reaping an ended child is a zombie that still holds its id. The
 * later tests rely on this when they set the handle beside process_start_time, wait_process_gone
 * and kill_process, which know a process only by its id and start time.
 */
#include "platform/process_control.hpp"
#include "platform/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/paths.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::platform {
namespace {

std::filesystem::path probe() { return test::test_bin_dir() / "probe_child"; }

// A file that cannot be opened gives an empty string, so a search for expected text then fails in
// the caller instead of throwing here.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SpawnProcess, ExitCodesIncludingDeathBySignal) {
  struct Case {
    std::vector<std::string> args;
    // A normal exit gives the child's own code; death by signal N gives 128 + N, so signal 9 is
    // expected as 137, 15 as 143 and 11 as 139.
    int code;
  };
  const Case cases[] = {
      {{"exit", "0"}, 0},
      {{"exit", "3"}, 3},
      {{"exit", "255"}, 255},
      {{"signal", "9"}, 128 + SIGKILL},
      {{"signal", "15"}, 128 + SIGTERM},
      {{"signal", "11"}, 128 + SIGSEGV},
  };
  for (const auto& c : cases) {
    auto child = spawn_process({.program = probe(), .args = c.args});
    ASSERT_TRUE(child) << child.error();
    auto code = child->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, c.code) << c.args[0] << " " << c.args[1];
    // A second wait answers the same code without reaping anything again.
    EXPECT_EQ(child->wait().value(), c.code);
  }
}

TEST(SpawnProcess, RunsInItsFolderWithItsArgumentsEnvironmentAndOutputFile) {
  test::TempHome home;
  // The blank in the folder name shows that the path reaches the child whole.
  auto work = home.root() / "work dir";
  std::filesystem::create_directories(work);
  auto log = home.root() / "logs" / "game.log";
  std::filesystem::create_directories(log.parent_path());
  ::setenv("TARVELIN_PROBE_DROP", "present", 1);
  ::setenv("TARVELIN_PROBE_KEEP", "kept", 1);
  {
    // The inner scope closes the stream, which flushes this line to disk before the child opens
    // the same file.
    std::ofstream earlier(log);
    earlier << "earlier line\n";
  }
  // A descriptor the launcher opened without close-on-exec must still stay out of the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // DROP is set in this process, so its nullopt must actively remove it, while KEEP is inherited
  // untouched. The value of SET holds a second "=", which must survive. The last argument holds a
  // blank, a semicolon, "$(x)" and quotes; it arrives unchanged only if no shell reads it.
  auto child = spawn_process({
      .program = probe(),
      .args = {"report", "TARVELIN_PROBE_SET", "TARVELIN_PROBE_DROP", "TARVELIN_PROBE_KEEP", "a b; $(x) \"q\""},
      .working_dir = work,
      .env_changes = {{"TARVELIN_PROBE_SET", "new=value"}, {"TARVELIN_PROBE_DROP", std::nullopt}},
      .output_file = log,
  });
  ::close(leaky);
  ::unsetenv("TARVELIN_PROBE_DROP");
  ::unsetenv("TARVELIN_PROBE_KEEP");
  // Checked only after the clean-up above: a failing ASSERT returns from the test at once and
  // would leave the descriptor open and the variables set for later tests.
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait().value(), 0);
  std::string out = read_all(log);
  // rfind with position 0 can match only at the very start, so this is a prefix test: the earlier
  // line is still there and the child's output follows it.
  EXPECT_EQ(out.rfind("earlier line\n", 0), 0u) << "output is appended";
  EXPECT_NE(out.find("cwd=" + work.string() + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("arg=a b; $(x) \"q\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env TARVELIN_PROBE_SET=new=value\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env TARVELIN_PROBE_DROP=<unset>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env TARVELIN_PROBE_KEEP=kept\n"), std::string::npos) << out;
  EXPECT_NE(out.find("stderr-line\n"), std::string::npos) << "standard error goes to the same file";
  // An empty log would pass this check too; it means something because the searches above have
  // already found the child's report.
  EXPECT_EQ(out.find("fd="), std::string::npos) << "no descriptor beyond the standard three: " << out;
}

// What the launcher sets for itself alone stays out of its children; a variable the user had
// set is neither replaced nor dropped; an explicit change still reaches the child.
TEST(SpawnProcess, ChildrenStartWithoutWhatTheLauncherSetForItself) {
  test::TempHome home;
  auto log = home.root() / "env.log";
  ::setenv("TARVELIN_PROBE_USERS", "user", 1);
  set_own_environment("TARVELIN_PROBE_OWN", "own");
  // USERS already has a value, so this call must leave "user" in place and must not mark the
  // variable as the launcher's own; otherwise the child would lose it.
  set_own_environment("TARVELIN_PROBE_USERS", "launcher");
  // GIVEN is marked as the launcher's own and is also named in env_changes below. The explicit
  // change has to win, so the child sees "given" and neither "own" nor an unset variable.
  set_own_environment("TARVELIN_PROBE_GIVEN", "own");
  EXPECT_STREQ(::getenv("TARVELIN_PROBE_OWN"), "own");
  EXPECT_STREQ(::getenv("TARVELIN_PROBE_USERS"), "user");
  auto child = spawn_process({
      .program = probe(),
      .args = {"report", "TARVELIN_PROBE_OWN", "TARVELIN_PROBE_USERS", "TARVELIN_PROBE_GIVEN"},
      .env_changes = {{"TARVELIN_PROBE_GIVEN", "given"}},
      .output_file = log,
  });
  // Unset before the first ASSERT, so an early return cannot carry these variables into other
  // tests.
  for (const char* name : {"TARVELIN_PROBE_OWN", "TARVELIN_PROBE_USERS", "TARVELIN_PROBE_GIVEN"}) ::unsetenv(name);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait().value(), 0);
  const std::string out = read_all(log);
  EXPECT_NE(out.find("env TARVELIN_PROBE_OWN=<unset>\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env TARVELIN_PROBE_USERS=user\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env TARVELIN_PROBE_GIVEN=given\n"), std::string::npos) << out;
}

TEST(SpawnProcess, FailsForAProgramThatCannotStart) {
  test::TempHome home;
  // A program that cannot be started shows up as an error of the spawn itself, not as an exit code
  // of some child, and the message names the path.
  auto missing = spawn_process({.program = home.root() / "no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no-such-program"), std::string::npos) << missing.error();
  // The program and its arguments are good here, so the missing working folder is the only reason
  // left for the failure.
  auto bad_dir = spawn_process({.program = probe(), .args = {"exit", "0"}, .working_dir = home.root() / "absent"});
  EXPECT_FALSE(bad_dir);
}

TEST(SpawnProcess, KillEndsTheChildAndIsHarmlessAfterItsEnd) {
  auto child = spawn_process({.program = probe(), .args = {"sleep"}});
  ASSERT_TRUE(child);
  // Two layers of result: the outer one tells whether the question could be answered, the inner
  // nullopt that the child is still running.
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(child->wait().value(), 128 + SIGKILL);
  // The child is already reaped here and its id may belong to someone else, yet kill must still
  // report success.
  EXPECT_TRUE(child->kill());
}

TEST(SpawnProcess, WaitForAnswersTheEndOrNothingWhenTheLimitPasses) {
  auto sleeper = spawn_process({.program = probe(), .args = {"sleep"}});
  ASSERT_TRUE(sleeper);
  // A limit that passes leaves the child running and waitable. The zero limit on the next line is
  // a plain poll, which must not block.
  EXPECT_EQ(sleeper->wait_for(std::chrono::milliseconds(20)).value(), std::nullopt);
  EXPECT_EQ(sleeper->wait_for(std::chrono::milliseconds(0)).value(), std::nullopt);
  ASSERT_TRUE(sleeper->kill());
  // The minute is only an upper bound for a slow machine; the call returns as soon as the child
  // has ended.
  EXPECT_EQ(sleeper->wait_for(std::chrono::minutes(1)).value(), 128 + SIGKILL);
  EXPECT_EQ(sleeper->wait().value(), 128 + SIGKILL) << "reaped once, the same code after";

  auto quick = spawn_process({.program = probe(), .args = {"exit", "3"}});
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->wait_for(std::chrono::minutes(1)).value(), 3);
  // wait_for has already reaped the child, so try_wait must answer the remembered 3 and not
  // nullopt.
  EXPECT_EQ(quick->try_wait().value(), 3);
}

TEST(KillProcess, SignalsOnlyTheProcessThatWasSeen) {
  auto child = spawn_process({.program = probe(), .args = {"sleep"}});
  ASSERT_TRUE(child);
  // The id alone is not enough to name a process, since the system reuses ids; id and start time
  // together tell this child from a later holder of the same number.
  auto start = process_start_time(child->pid());
  ASSERT_TRUE(start);
  // Same id, another start time: the process holding the id now is not the one that was
  // seen, as after a reuse of the id, and it must survive.
  auto refused = kill_process({child->pid(), *start + 1});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("another process"), std::string::npos) << refused.error();
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  // Still there after 50 ms, so the refused call sent no signal that merely took a while to act.
  EXPECT_FALSE(wait_process_gone(child->pid(), 50));

  ASSERT_TRUE(kill_process({child->pid(), *start}));
  // This succeeds before the child is reaped, because a zombie counts as gone; the wait below then
  // collects the code.
  EXPECT_TRUE(wait_process_gone(child->pid(), 2000));
  EXPECT_EQ(child->wait().value(), 128 + SIGKILL);
  // Reaped and gone: nothing left to kill.
  EXPECT_FALSE(process_start_time(child->pid()).has_value() && kill_process({child->pid(), *start}));
  // For the system's kill call, id 0 means the caller's whole process group, so it has to be
  // refused before any signal is sent.
  EXPECT_FALSE(kill_process({0, 0}));
}

TEST(ProcessStartTime, TheSnapshotCarriesTheSameStartTime) {
  auto child = spawn_process({.program = probe(), .args = {"sleep"}});
  ASSERT_TRUE(child);
  auto start = process_start_time(child->pid());
  ASSERT_TRUE(start);
  auto list = list_processes();
  auto it = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.pid == child->pid(); });
  ASSERT_NE(it, list.end());
  // Both ways of reading the start time must agree exactly, or an entry taken from a snapshot
  // could not be handed to kill_process.
  EXPECT_EQ(it->start_time, *start);
  EXPECT_EQ(it->parent_pid, static_cast<std::uint32_t>(::getpid()));
  // A process started later never has an earlier start time.
  EXPECT_LE(*process_start_time(static_cast<std::uint32_t>(::getpid())), *start);
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(child->wait().value(), 128 + SIGKILL);
}

TEST(ProcessStartTime, AZombieCountsAsEnded) {
  auto child = spawn_process({.program = probe(), .args = {"exit", "0"}});
  ASSERT_TRUE(child);
  // Not yet reaped: the child stays a zombie until the wait below.
  EXPECT_TRUE(wait_process_gone(child->pid(), 5000));
  // The unreaped zombie still holds the id, so no other process can have taken it: the missing
  // start time is certainly about this child.
  EXPECT_FALSE(process_start_time(child->pid()).has_value());
  EXPECT_EQ(child->wait().value(), 0);
  EXPECT_TRUE(process_start_time(static_cast<std::uint32_t>(::getpid())).has_value());
}

}  // namespace
}  // namespace tarvelin::platform
