/*
 * Looks for known processes in the list that list_processes reads from the running system: the
 * test program itself and children it starts. The lookups go by id, because other processes come
 * and go meanwhile and nothing can be said about the list as a whole beyond its order. Children
 * are real programs, so names and command lines are compared with what was actually started.
 */
#include "platform/processes.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/executable.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::platform {
namespace {

// The pointer leads into the caller's vector and is good only as long as that vector lives
// unchanged; nullptr means the id is not listed.
const ProcessInfo* find(const std::vector<ProcessInfo>& list, pid_t pid) {
  auto it = std::find_if(list.begin(), list.end(), [pid](const ProcessInfo& p) { return p.pid == static_cast<std::uint32_t>(pid); });
  return it == list.end() ? nullptr : &*it;
}

TEST(Processes, ListFindsAChildWithItsParentNameAndArguments) {
  test::ChildProcess child(test::sleep_command(30));
  auto list = list_processes();
  const ProcessInfo* info = find(list, child.pid());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->parent_pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
  const ProcessInfo* self = find(list, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, "tarvelin_tests");
  ASSERT_FALSE(self->cmdline.empty());
  // The first argument may be a relative path or a link, so the files are compared and not the
  // texts. An unknown executable path falls back to "/", which cannot equal a program file.
  EXPECT_TRUE(std::filesystem::equivalent(self->cmdline.front(), current_executable_path().value_or("/")));
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(child.pid())));
}

// A search by name gets the command lines of the names it asks for and every process still.
TEST(Processes, CommandLinesOnlyForTheNamesAsked) {
  test::ChildProcess child(test::sleep_command(30));
  std::vector<std::string> asked;
  auto list = list_processes([&](std::string_view name) {
    asked.emplace_back(name);
    return name == "sleep";
  });
  const ProcessInfo* sleeper = find(list, child.pid());
  ASSERT_NE(sleeper, nullptr);
  EXPECT_EQ(sleeper->name, "sleep");
  EXPECT_EQ(sleeper->cmdline, (std::vector<std::string>{"/bin/sleep", "30"}));
  const ProcessInfo* self = find(list, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->name, "tarvelin_tests");
  EXPECT_TRUE(self->cmdline.empty());
  // The filter is asked once for every listed process, and a refusal only leaves the command line
  // empty; it does not drop the entry.
  EXPECT_EQ(asked.size(), list.size());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "tarvelin_tests"), asked.end());
}

TEST(Processes, CommandLineAndNameOfAProgramWithOddCharacters) {
  test::TempHome home;
  // A copy of the shell whose file name holds blanks and parentheses, which the kernel's stat
  // line shows inside its own parentheses.
  auto program = home.root() / "my (odd) sleeper";
  std::filesystem::copy_file("/bin/sh", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  test::ChildOptions options;
  // With "; true" at the end, sleep is not the last command, so the shell stays as the parent
  // instead of possibly turning into sleep and changing its name. The argument with a parenthesis
  // and the empty last one must both come back as separate arguments.
  const std::vector<std::string> args = {program.string(), "-c", "sleep 30; true", "a ) b", ""};
  options.argv = args;
  test::ChildProcess child(options);
  std::vector<ProcessInfo> list;
  const ProcessInfo* info = nullptr;
  // The spawn may return before the child has replaced its image; wait for that briefly.
  for (int i = 0; i < 200; ++i) {
    // Up to 200 tries 5 ms apart, about one second. The list and the pointer into it are renewed
    // together, since the old pointer dies with the old list.
    list = list_processes();
    info = find(list, child.pid());
    if (info && info->name == "my (odd) sleeper") break;
    usleep(5000);
  }
  ASSERT_NE(info, nullptr) << "child ended: " << child.wait(std::chrono::milliseconds(0)).value_or(-1) << " "
                           << child.stderr_text();
  // The name is 16 characters long, one more than the kernel's short process name can hold, so the
  // full name cannot come from the stat line alone.
  EXPECT_EQ(info->name, "my (odd) sleeper");
  EXPECT_EQ(info->parent_pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(info->cmdline, args);
}

TEST(Processes, ZombieCountsAsEnded) {
  test::ChildProcess child(test::sleep_command(30));
  auto pid = static_cast<std::uint32_t>(child.pid());
  ASSERT_TRUE(process_alive(pid));
  kill(child.pid(), SIGKILL);
  siginfo_t info{};
  // waitid blocks until the signal has taken effect, so the checks below need no polling, and
  // WNOWAIT leaves the reaping to the later wait.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  EXPECT_FALSE(process_alive(pid));
  // The list is a temporary that dies with this statement, so the pointer is only compared and
  // never followed.
  EXPECT_EQ(find(list_processes(), child.pid()), nullptr);
  child.wait(std::chrono::seconds(5));
  EXPECT_FALSE(process_alive(pid));
}

TEST(Processes, IdsThatNameNoProcess) {
  EXPECT_FALSE(process_alive(0));
  // As a signed process id this number is -1, which the system's kill call takes to mean every
  // process it may signal, just as 0 means the caller's group. A plain probe with signal 0 would
  // call both of them alive.
  EXPECT_FALSE(process_alive(4294967295u));
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(getpid())));
}

}  // namespace
}  // namespace tarvelin::platform
