// Violations against the service double: a real game process tree ended, the report opened by
// the telemetry receiver, the page's event; observe mode and the cases that end nothing.
#include "minecraft/anticheat_violation.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/game_process.hpp"
#include "platform/process_control.hpp"
#include "platform/processes.hpp"
#include "minecraft/anticheat_fixture.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"
#include "support/settings_file.hpp"
#include "support/telemetry_receiver.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Cyrillic text and its slash must come out unchanged in the report line, the event JSON and
// the log line, so the tests compare it byte for byte.
constexpr std::string_view kReason = "Обнаружен сторонний модификатор/ресурспак во время игры";

// A game standing in for the real one: a root with two children, all sleeping.
struct GameTree {
  // Empty when the spawn failed: the constructor then returns early, the destructor skips the
  // wait, and the test asserts on it before using the pid.
  std::optional<platform::ChildProcess> root;
  std::vector<std::uint32_t> members;

  explicit GameTree(const fs::path& pidfile) {
    auto child = platform::spawn_process({.program = test::test_bin_dir() / "process_tree_spawner", .args = {pidfile.string(), "1", "2"}});
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    root.emplace(std::move(*child));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The spawner may still be writing when the file is read, so each round empties the list and
    // reads the file from the start. Without that, a first read of two pids and a second of three
    // would add up to five.
    while (members.size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      members.clear();
      std::ifstream in(pidfile);
      std::uint32_t pid, parent;
      int depth;
      while (in >> pid >> parent >> depth) members.push_back(pid);
    }
    EXPECT_EQ(members.size(), 3u);
  }
  // Kills by the recorded pids, so children are ended too when a test stops before the violation
  // did it. The root is waited for only after the signal, since it would otherwise sleep on.
  ~GameTree() {
    for (auto pid : members) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (root) (void)root->wait();
  }
};

class Violation : public ::testing::Test {
 protected:
  // With LIVE_SETTINGS empty the built-in tuning applies. The enforcing test never calls set() and
  // so also pins that the defaults close the game and send the report.
  Violation() {
    LIVE_SETTINGS.store(std::nullopt);
    CLOSED_BY_ANTICHEAT = false;
  }
  // These globals outlive the fixture. A GAME_PID left behind would name a process that has ended
  // by the time the next test runs.
  ~Violation() override {
    GAME_PID = 0;
    CLOSED_BY_ANTICHEAT = false;
    LIVE_SETTINGS.store(std::nullopt);
  }
  static void set(bool close_game, bool report) {
    LiveSettings live;
    live.tuning.anticheat.close_game = close_game;
    live.tuning.anticheat.report = report;
    LIVE_SETTINGS.store(live);
  }
  // A malformed post or one without a string "text" throws here and fails the test.
  std::vector<std::string> report_lines() const {
    std::vector<std::string> out;
    for (const auto& e : inbox.events()) out.push_back(nlohmann::json::parse(e)["text"].get<std::string>());
    return out;
  }

  // Must stand before inbox, which is built from this world's service and telemetry.
  test::ServiceWorld world;
  test::TelemetryInbox inbox{world.svc, world.telemetry()};
  test::RecordedEvents events;
};

TEST_F(Violation, EnforcingEndsTheRealGameTreeAfterSettingTheFlag) {
  GameTree game(world.home.root() / "pids");
  ASSERT_TRUE(game.root);
  const std::uint32_t pid = game.root->pid();
  // Must match the pid handed to handle_violation: the table below shows that a pid which is no
  // longer current ends nothing.
  GAME_PID = pid;
  // What the exit watch sees: the flag must already be set when the game is found ended.
  auto flag_at_exit = std::async(std::launch::async, [&] {
    (void)game.root->wait();
    // Read right after the root's exit and on another thread, because block_on occupies this one.
    // A flag set only after the kill could still read false here.
    return CLOSED_BY_ANTICHEAT.load();
  });

  EXPECT_TRUE(runtime::block_on(handle_violation("Player", "cheat.jar", std::string(kReason), pid)));
  ASSERT_EQ(flag_at_exit.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(flag_at_exit.get());
  for (auto member : game.members) EXPECT_TRUE(platform::wait_process_gone(member, 5000)) << member;

  const auto lines = report_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The start and the middle are checked separately, which leaves open the fields between the
  // player name and the file.
  EXPECT_TRUE(lines[0].starts_with("e5|Player|")) << lines[0];
  EXPECT_NE(lines[0].find(std::string("|cheat.jar|") + std::string(kReason) + "|v7.0.0|"), std::string::npos) << lines[0];
  EXPECT_EQ(events->texts("anticheat-violation"),
            std::vector<std::string>{std::string(R"({"username":"Player","file":"cheat.jar","reason":")") + std::string(kReason) + "\"}"});
}

TEST_F(Violation, CasesThatEndNothing) {
  struct Case {
    std::string name;
    bool close_game;
    bool report;
    bool pid_is_current;  // GAME_PID still names the process given
    std::uint32_t pid_given;  // 0 or the sleeping child
    bool answer;
    std::size_t reports;
    std::size_t events_sent;
  };
  // A real process that outlasts the test, so "still alive" is a true observation in each row.
  test::ChildProcess game(test::sleep_command(120));
  const auto child = static_cast<std::uint32_t>(game.pid());
  // The answer follows close_game alone, while the page's event goes out only when enforcing.
  // Observe mode still reports if asked to. In the last row the pid given is alive but GAME_PID is
  // 0, so the answer is true and the process is spared.
  const std::vector<Case> cases = {
      {"pre-launch refusal, pid 0", true, true, false, 0, true, 1, 1},
      {"observe mode", false, true, true, child, false, 1, 0},
      {"observe mode without report", false, false, true, child, false, 0, 0},
      {"enforcing without report, game already gone", true, false, false, child, true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(c.close_game, c.report);
    events->clear();
    // The inbox keeps its posts from row to row, so each row counts the difference, while the
    // events are simply cleared.
    const std::size_t posts_before = inbox.posts();
    GAME_PID = c.pid_is_current ? child : 0;
    test::LogLines lines{"Tarvelin::minecraft::anticheat"};
    EXPECT_EQ(runtime::block_on(handle_violation("Player", "x.jar", std::string(kReason), c.pid_given)), c.answer);
    EXPECT_EQ(inbox.posts() - posts_before, c.reports);
    EXPECT_EQ(events->texts("anticheat-violation").size(), c.events_sent);
    EXPECT_FALSE(CLOSED_BY_ANTICHEAT.load());
    EXPECT_TRUE(platform::process_alive(child));
    if (!c.close_game) {
      // Comparing the whole list also proves that observe mode warns exactly once, with or without
      // a report.
      EXPECT_EQ(lines.at(log::Level::Warn),
                std::vector<std::string>{std::string("[AntiCheat] Режим наблюдения: x.jar (") + std::string(kReason) + ") записан, игра не закрыта"});
    }
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
