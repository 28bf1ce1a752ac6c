// The real launcher binary, started as a child process with its home in a temporary folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// The fraction has exactly six digits and the time ends in Z. Two spaces stand before INFO, so a
// line with another padding or a local offset does not match.
const char kStartLine[] =
    R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z  INFO Tarvelin: Tarvelin Launcher started$)";
const std::string kBadLevel =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", or a number 0-5";

// What one run left behind. The log is the whole file, so it also holds the lines of earlier runs
// in the same home.
struct LauncherResult {
  std::optional<int> exit_code;  // nothing when it was still running and had to be stopped
  std::string log;
  std::string err;
  std::chrono::milliseconds took;
};

// GoogleTest builds a new fixture object for each test, so each has its own home and log. Several
// run() calls within one test share both, which the append test relies on.
class LauncherRun : public ::testing::Test {
 protected:
  std::filesystem::path log_file() const { return home_.data_home() / "Tarvelin" / "launcher.log"; }

  // Runs the launcher until it exits, or until `done` holds for its log, or 10 s.
  LauncherResult run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env,
          const std::function<bool(const std::string&)>& done = nullptr) {
    test::ChildOptions options;
    options.argv = {test::launcher_binary().string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"HOME", home_.root().string()},
                   {"XDG_DATA_HOME", home_.data_home().string()},
                   {"XDG_CONFIG_HOME", home_.config_home().string()},
                   {"XDG_RUNTIME_DIR", (home_.root() / "run").string()},
                   {"TARVELIN_LOG", std::nullopt},
                   // No display: the window shell refuses at once, so every run ends by itself
                   // after start-up and these tests see start-up alone.
                   {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}};
    // The caller's entries are laid over the defaults, so a test can replace HOME or set
    // TARVELIN_LOG while the rest stays isolated.
    for (auto& [name, value] : env) options.env[name] = value;
    options.cwd = home_.root();
    // Taken before the child is created, so the measured time includes the process start.
    auto started = std::chrono::steady_clock::now();
    test::ChildProcess child(options);
    LauncherResult result;
    auto deadline = started + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The wait also paces the loop: the log is read again about every 20 ms. Exit is checked
      // before `done`, so a child that has already ended reports its exit code even if its log
      // would satisfy `done`.
      result.exit_code = child.wait(20ms);
      if (result.exit_code || (done && done(test::read_text(log_file())))) break;
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Read afresh after the loop, since the log may have grown after `done` last saw it. Reaching
    // the deadline is no failure here; the callers' expectations have to notice it.
    result.log = test::read_text(log_file());
    result.err = child.stderr_text();
    return result;
  }

  test::TempHome home_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The filter's own report lines on standard error (the shell may add its own after them).
std::string ignoring_lines(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    // getline drops the line feed, so it is put back; with no report lines the result is the empty
    // string the quiet cases expect.
    if (line.starts_with("ignoring `")) out += line + "\n";
  }
  return out;
}

std::vector<std::string> start_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // Only the ending is compared, so a line closed by a carriage return would not be found. The
    // time and level are left to the caller's pattern.
    if (line.ends_with("Tarvelin Launcher started")) lines.push_back(line);
  }
  return lines;
}

// One row of the filter table. The name becomes part of the test's name, so it must be unique and
// hold only letters and digits.
struct FilterRun {
  const char* name;
  std::optional<std::string> filter;
  bool start_line_written;
  std::string stderr_text;
};

class StartupFilter : public LauncherRun, public ::testing::WithParamInterface<FilterRun> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FilterRun.
void PrintTo(const FilterRun& r, std::ostream* os) { *os << r.name; }

TEST_P(StartupFilter, DecidesWhetherTheStartLineIsWritten) {
  const FilterRun& c = GetParam();
  std::regex start_line(kStartLine);
  // For a filter that suppresses the line the condition never holds, and the run lasts until the
  // launcher exits.
  LauncherResult r = run({}, {{"TARVELIN_LOG", c.filter}}, [&](const std::string& log) {
    return std::regex_search(log, start_line);
  });
  // Without a line feed find gives npos and the whole log is taken; an empty log gives an empty
  // line, which does not match.
  std::string first_line = r.log.substr(0, r.log.find('\n'));
  EXPECT_EQ(std::regex_match(first_line, start_line), c.start_line_written) << r.log;
  // A failed match alone could mean a start line that is malformed or further down, so the text is
  // looked for in the whole log.
  if (!c.start_line_written) { EXPECT_FALSE(has(r.log, "Tarvelin Launcher started")) << r.log; }
  EXPECT_EQ(ignoring_lines(r.err), c.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, StartupFilter,
    ::testing::Values(
        FilterRun{"NoVariable", std::nullopt, true, ""},
        FilterRun{"EmptyVariable", "", true, ""},
        FilterRun{"Debug", "debug", true, ""},
        FilterRun{"OneTargetAtDebug", "Tarvelin::launcher::config=debug", false, ""},
        FilterRun{"ValidAndBroken", "info,Tarvelin=shouting", true, "ignoring `Tarvelin=shouting`: " + kBadLevel + "\n"},
        FilterRun{"OnlyBroken", "Tarvelin=shouting,a b", true,
                  "ignoring `Tarvelin=shouting`: " + kBadLevel + "\nignoring `a b`: invalid filter directive\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LauncherRun, AppendsWithLineFeedsOnlyAndUtcTimes) {
  std::regex start_line(kStartLine);
  auto two_lines = [](const std::string& log) {
    std::size_t count = 0;
    // The line feed is part of the searched text, so a half-written second line does not end the
    // run early.
    for (std::size_t at = log.find("Tarvelin Launcher started\n"); at != std::string::npos;
         at = log.find("Tarvelin Launcher started\n", at + 1)) {
      ++count;
    }
    return count >= 2;
  };
  run({}, {{"TZ", "Pacific/Kiritimati"}}, [&](const std::string& log) { return std::regex_search(log, start_line); });
  // Taken after the first run, so the two times bracket the second start alone.
  std::time_t before = std::time(nullptr);
  // Los Angeles is seven or eight hours behind UTC, so a local time would fall far outside the two
  // seconds of slack below.
  LauncherResult second = run({}, {{"TZ", "America/Los_Angeles"}}, two_lines);
  std::time_t after = std::time(nullptr);

  EXPECT_EQ(second.log.find('\r'), std::string::npos);
  ASSERT_TRUE(second.log.ends_with('\n'));
  std::vector<std::string> lines = start_lines(second.log);
  ASSERT_EQ(lines.size(), 2u) << second.log;  // the second start appended, nothing was truncated
  for (const std::string& line : lines) {
    ASSERT_TRUE(std::regex_match(line, start_line)) << line;
  }
  // The second run's time is the UTC time of the run, not Los Angeles' local time.
  std::tm parts{};
  // strptime stops after the seconds and leaves the fraction and the Z unread.
  ASSERT_NE(strptime(lines[1].c_str(), "%Y-%m-%dT%H:%M:%S", &parts), nullptr);
  // timegm reads the parts as UTC whatever the test machine's own zone is; mktime would apply that
  // zone.
  std::time_t logged = timegm(&parts);
  EXPECT_GE(logged, before - 2);
  EXPECT_LE(logged, after + 2);
}

TEST_F(LauncherRun, RestartArgumentOfAnEndedProcessGoesOnAtOnce) {
  pid_t ended;
  {
    test::ChildProcess child(test::sleep_command(30));
    // The id is copied out because the child object is gone after this scope.
    ended = child.pid();
  }
  const std::string last = "INFO Tarvelin: [Update] Предыдущий лаунчер завершился, продолжаем запуск\n";
  // The first value is no number and the second has a plus sign; the log is still expected to name
  // the plain process id.
  LauncherResult r = run({"--updated-from=x", "--updated-from=+" + std::to_string(ended)}, {},
              [&](const std::string& log) { return has(log, last); });
  // Far below the 15 s a running previous launcher is waited for; the rest is the start of
  // a sanitizer build on a loaded machine.
  EXPECT_LT(r.took, 10s);
  EXPECT_TRUE(has(r.log, "  INFO Tarvelin: Tarvelin Launcher started\n")) << r.log;
  EXPECT_TRUE(has(r.log, "  INFO Tarvelin: [Update] Ожидание завершения предыдущего лаунчера (PID " +
                             std::to_string(ended) + ")\n")) << r.log;
  EXPECT_TRUE(has(r.log, last)) << r.log;
}

TEST_F(LauncherRun, WaitsForARunningPreviousLauncher) {
  test::ChildProcess previous(test::sleep_command(30));
  // run() blocks this thread, so the previous process has to be ended from another one.
  std::thread ender([&] {
    std::this_thread::sleep_for(700ms);
    previous.kill();
    // A killed child keeps its process id until its parent has waited for it, so kill alone could
    // leave it looking alive.
    previous.wait(5s);
  });
  const std::string last = "[Update] Предыдущий лаунчер завершился, продолжаем запуск\n";
  LauncherResult r = run({"--updated-from=" + std::to_string(previous.pid())}, {},
              [&](const std::string& log) { return has(log, last); });
  // Must come before the test ends: the thread uses `previous` by reference, and destroying a
  // joinable thread terminates the program.
  ender.join();
  EXPECT_GE(r.took, 700ms);
  EXPECT_TRUE(has(r.log, last)) << r.log;
  EXPECT_FALSE(has(r.log, "WARN")) << r.log;
}

TEST_F(LauncherRun, LogFolderThatCannotBeMadeDoesNotStopStartUp) {
  // A plain file used as HOME: no folder can be created beneath it, whatever the permissions are.
  const auto not_a_folder = home_.root() / "plain-file";
  std::ofstream(not_a_folder) << "x";
  // With XDG_DATA_HOME cleared the data folder is expected under HOME, as the path in the last
  // check shows. The condition never holds, so only the launcher's exit or the time limit ends the
  // run.
  LauncherResult r = run({}, {{"HOME", not_a_folder.string()}, {"XDG_DATA_HOME", std::nullopt}},
              [](const std::string&) { return false; });
  // Start-up went on past the log file to the shell, which then found no display.
  ASSERT_TRUE(r.exit_code.has_value()) << r.err;
  EXPECT_NE(*r.exit_code, 101) << r.err;
  EXPECT_TRUE(has(r.err, "cannot open the display")) << r.err;
  EXPECT_TRUE(has(r.err, "cannot open the log file " + (not_a_folder / ".local/share/Tarvelin/launcher.log").string()))
      << r.err;
}

}  // namespace
}  // namespace tarvelin
