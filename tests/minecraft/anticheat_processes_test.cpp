// Forbidden programs among the running processes: the rules over a given table, and real
// children started under forbidden names.
#include "minecraft/anticheat_processes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/tuning.hpp"
#include "platform/processes.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Without a command line the rules have only the name to go by, as in most rows of the table.
platform::ProcessInfo process(std::uint32_t pid, std::string name, std::vector<std::string> cmdline = {}) {
  platform::ProcessInfo p;
  p.pid = pid;
  p.name = std::move(name);
  p.cmdline = std::move(cmdline);
  return p;
}

class ForbiddenProcesses : public ::testing::Test {
 protected:
  // The live settings are process-wide; clearing them on both sides leaves the built-in patterns
  // alone in force unless a test sets its own lists.
  ForbiddenProcesses() { LIVE_SETTINGS.store(std::nullopt); }
  ~ForbiddenProcesses() override { LIVE_SETTINGS.store(std::nullopt); }
  // Starts from default settings each time and replaces them as a whole, so no list of an earlier
  // case stays behind.
  static void set_lists(std::vector<std::string> ignored, std::vector<std::string> extra) {
    LiveSettings live;
    live.tuning.anticheat.ignored_processes = std::move(ignored);
    live.tuning.anticheat.extra_processes = std::move(extra);
    LIVE_SETTINGS.store(live);
  }
};

TEST_F(ForbiddenProcesses, RulesOverATable) {
  struct Case {
    std::string name;
    std::vector<platform::ProcessInfo> table;
    std::vector<std::string> ignored;
    std::vector<std::string> extra;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"nothing", {process(1, "systemd"), process(2, "java", {"/usr/bin/java", "-jar"})}, {}, {}, std::nullopt},
      {"executable name, lower-cased", {process(1, "bash"), process(7, "CheatEngine-x86_64.EXE")}, {}, {}, "cheatengine-x86_64.exe"},
      {"pattern inside a name", {process(1, "superinjectorx.exe"), process(2, "cheatengine7.exe")}, {}, {}, std::nullopt},
      {"first in table order", {process(3, "vape.exe"), process(4, "wurst.exe")}, {}, {}, "vape.exe"},
      {"ignored built-in", {process(3, "vape.exe")}, {"vape"}, {}, std::nullopt},
      {"ignored built-in, another still found", {process(3, "vape.exe"), process(4, "my-injector.exe")}, {"vape"}, {}, "my-injector.exe"},
      {"extra pattern", {process(5, "autoclicker-pro.exe")}, {}, {"autoclicker"}, "autoclicker-pro.exe"},
      {"ignoring never filters extras", {process(5, "autoclicker.exe")}, {"autoclicker"}, {"autoclicker"}, "autoclicker.exe"},
      {"started through Wine", {process(9, "wine64-preloader", {"C:\\Tools\\Cheat Engine.exe", "x"})}, {}, {}, "cheat engine.exe"},
      {"first argument with slashes", {process(9, "ld-linux", {"/opt/x/Process Hacker.exe"})}, {}, {}, "process hacker.exe"},
      {"name that is not UTF-8, read lossily", {process(9, "KillAura\xff.exe")}, {}, {}, "killaura\xef\xbf\xbd.exe"},
  };
  for (const auto& c : cases) {
    set_lists(c.ignored, c.extra);
    EXPECT_EQ(find_forbidden_process(c.table), c.found) << c.name;
  }
}

// Linux keeps only 15 characters of a process's short name, and cheatengine-x86_64.exe has 22, so
// the full name expected here cannot come from that alone.
TEST_F(ForbiddenProcesses, RealChildrenUnderForbiddenNames) {
  test::TempHome home;
  struct Case {
    std::string file_name;
    bool forbidden;
  };
  const std::vector<Case> cases = {
      {"cheatengine-x86_64.exe", true}, {"cheatengine7.exe", false}, {"vape_client.exe", true},
      {"my-injector.exe", true},        {"superinjectorx.exe", false}, {"cheat engine.exe", true},
  };
  for (const auto& c : cases) {
    const fs::path program = home.root() / c.file_name;
    // A copy of a harmless program is enough, as the rules look at names and not at contents.
    fs::copy_file("/bin/sleep", program);
    test::ChildProcess child({.argv = {program.string(), "30"}});
    std::vector<platform::ProcessInfo> own;
    for (auto& p : platform::list_processes()) {
      // Keeps only the child just started, so programs that happen to run on the machine cannot
      // change the result.
      if (p.pid == static_cast<std::uint32_t>(child.pid())) own.push_back(p);
    }
    ASSERT_EQ(own.size(), 1u) << c.file_name;
    // The file names are in lower case already, so the name found equals the one the child was
    // started under.
    EXPECT_EQ(find_forbidden_process(own), c.forbidden ? std::optional<std::string>(c.file_name) : std::nullopt) << c.file_name;
    child.kill();
    (void)child.wait(5s);
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
