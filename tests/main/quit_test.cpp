#include "main/quit.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/build_version.hpp"
#include "core/log.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/game_process.hpp"
#include "platform/process_control.hpp"
#include "support/auth_service.hpp"
#include "support/paths.hpp"
#include "support/request_signature.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// Installs recording stand-ins for the other subsystems and puts the old ones back.
struct QuitFixture : ::testing::Test {
  // Initialised before SetUp changes the table, so it holds the launcher's own functions.
  QuitServices saved = quit_services();
  // Guards lines and revoked, which the cleanup task may write while the test body runs.
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> revoked;
  // First whether the gate is enabled, second whether quitting revokes the session.
  std::pair<bool, bool> switches{true, true};

  void SetUp() override {
    auto& s = quit_services();
    // The spaces around the name show which steps trim it and which pass it on as stored.
    s.load_username = [] { return std::string(" Steve "); };
    s.compute_hwid = [] { return std::string("hw-1"); };
    s.detect_local_ip = [] { return std::optional<std::string>("10.0.0.7"); };
    s.format_time_stamps = [] { return std::pair<std::string, std::string>("12:00:00 MSK", "10:00:00 Local"); };
    s.send_text_event = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
    s.gate_switches = [this] { return switches; };
    s.revoke_session = [this](const std::string& user, const std::string& hwid) -> Status {
      std::lock_guard lock(mutex);
      revoked.emplace_back(user, hwid);
      return {};
    };
  }
  void TearDown() override {
    quit_services() = saved;
    // Zero stands for no running game; a PID left over would make a later quit act on it.
    GAME_PID = 0;
  }
  // Calls exit_cleanup directly on the test's thread, so the work is over when it returns. The
  // wait of zero then only checks that the promise was fulfilled.
  void cleanup(std::string user, bool running) {
    std::promise<void> done;
    // Taken first, because the promise is moved away on the next line.
    auto f = done.get_future();
    exit_cleanup(std::move(done), std::move(user), running);
    EXPECT_EQ(f.wait_for(0s), std::future_status::ready);
  }
};

TEST(ClosingLine, NameRule) {
  struct Case {
    std::string username, name;
  };
  // A name of white space alone becomes Player, the wide space E3 80 80 included, and so does
  // Игрок with or without spaces around it. Other names stay untouched, spaces and all: " Steve"
  // keeps its space. Case counts, so игрок is kept.
  const Case cases[] = {
      {"", "Player"},          {"   ", "Player"},       {"\t\n", "Player"},        {"\xE3\x80\x80", "Player"},
      {"Игрок", "Player"},     {"  Игрок ", "Player"},  {"Игрок2", "Игрок2"},      {" Steve", " Steve"},
      {"Steve ", "Steve "},    {"игрок", "игрок"},
  };
  for (const auto& c : cases) EXPECT_EQ(closing_line_name(c.username), c.name) << "[" << c.username << "]";
  EXPECT_EQ(closing_telemetry_line("Player", "abc", "0.0.0.0", "01:02:03 MSK", "23:02:03 Local"),
            "e4|Player|abc|0.0.0.0|" + std::string(kLauncherVersionTag) + "|01:02:03 MSK|23:02:03 Local");
}

TEST_F(QuitFixture, CleanupSendsTheLineAndRevokesOnlyForARunningGameWithBothSwitches) {
  struct Case {
    bool running, enabled, revoke_on_exit, revokes;
  };
  // The line goes out in all five cases. Revoking needs the running game and both switches, so
  // only the second case does it.
  const Case cases[] = {
      {false, true, true, false}, {true, true, true, true},    {true, false, true, false},
      {true, true, false, false}, {false, false, false, false},
  };
  for (const auto& c : cases) {
    lines.clear();
    revoked.clear();
    switches = {c.enabled, c.revoke_on_exit};
    cleanup(" Steve ", c.running);
    EXPECT_EQ(lines, std::vector<std::string>{"e4| Steve |hw-1|10.0.0.7|" + std::string(kLauncherVersionTag) + "|12:00:00 MSK|10:00:00 Local"});
    if (c.revokes) {
      // The stored name, not the trimmed one, goes to the auth service.
      EXPECT_EQ(revoked, (std::vector<std::pair<std::string, std::string>>{{" Steve ", "hw-1"}}));
    } else {
      EXPECT_TRUE(revoked.empty());
    }
  }
}

TEST_F(QuitFixture, CleanupWithoutAnAddressWritesZeros) {
  quit_services().detect_local_ip = [] { return std::optional<std::string>(); };
  // A failed revocation costs a warning and nothing more: cleanup() below still expects the
  // completion signal.
  quit_services().revoke_session = [](const std::string&, const std::string&) -> Status { return fail("timeout"); };
  std::vector<std::string> warnings;
  {
    // Lives in its own block, so capturing has ended before the warnings are compared.
    log::ScopedCapture capture([&](log::Level level, std::string_view target, std::string_view message) {
      if (level == log::Level::Warn) warnings.push_back(std::string(target) + ": " + std::string(message));
    });
    cleanup("Игрок", true);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"e4|Player|hw-1|0.0.0.0|" + std::string(kLauncherVersionTag) + "|12:00:00 MSK|10:00:00 Local"});
  EXPECT_EQ(warnings, std::vector<std::string>{"Tarvelin: [Gate] Отзыв при закрытии не удался: timeout"});
}

TEST_F(QuitFixture, QuitWaitsForCleanupThenEndsTheGame) {
  auto game = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"sleep"}});
  ASSERT_TRUE(game);
  GAME_PID = game->pid();
  auto started = std::chrono::steady_clock::now();
  run_quit_sequence();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a quick cleanup does not wait the whole bound";
  EXPECT_EQ(GAME_PID.load(), 0u);
  // 137 is 128 plus 9, the usual way to report a process ended by SIGKILL.
  EXPECT_EQ(game->wait().value(), 137);
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(revoked, (std::vector<std::pair<std::string, std::string>>{{" Steve ", "hw-1"}}));
}

TEST_F(QuitFixture, AHangingCleanupCostsAtMostTheBound) {
  std::promise<void> release;
  // A shared future can be copied, which std::function demands of the lambda that holds it; a
  // plain future cannot.
  std::shared_future<void> gate = release.get_future().share();
  // Shared with the task, which outlives this test's wait.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  quit_services().send_text_event = [gate, returned](const std::string&) {
    gate.wait();
    *returned = true;
  };
  // The last step that reaches outside the task; past it only the completion signal remains.
  quit_services().gate_switches = [finished] {
    *finished = true;
    return std::pair{false, false};
  };
  auto game = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"sleep"}});
  ASSERT_TRUE(game);
  GAME_PID = game->pid();
  auto started = std::chrono::steady_clock::now();
  run_quit_sequence();
  auto took = std::chrono::steady_clock::now() - started;
  // The lower limit shows that the quit really waited, with 50 ms of slack for timing. The upper
  // one leaves 1.5 s for ending the game and for a busy machine.
  EXPECT_GE(took, kExitCleanupBound - 50ms);
  EXPECT_LT(took, kExitCleanupBound + 1500ms);
  EXPECT_EQ(game->wait().value(), 137);
  // The sender is still held at the gate, so the quit gave up on the cleanup rather than finishing
  // it.
  EXPECT_FALSE(returned->load());
  // Opened only after the checks. The loop then keeps the fixture alive until the task has made
  // its last call through the table, which TearDown is about to overwrite.
  release.set_value();
  while (!finished->load()) std::this_thread::sleep_for(1ms);
}

// The name comes from the settings file, which a save of another thread may hold while its
// flush waits for a busy disk: that wait is part of the bounded work, not added to it.
TEST_F(QuitFixture, AStalledNameReadCostsAtMostTheBound) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Blocks the cleanup at its name lookup, so nothing that needs the name can happen before the
  // gate opens.
  quit_services().load_username = [gate] {
    gate.wait();
    return std::string("Steve");
  };
  // The last step that reaches outside the task; past it only the completion signal remains.
  quit_services().gate_switches = [finished] {
    *finished = true;
    return std::pair{false, false};
  };
  auto game = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"sleep"}});
  ASSERT_TRUE(game);
  GAME_PID = game->pid();
  auto started = std::chrono::steady_clock::now();
  // Passes its own bound of one second instead of relying on the default.
  run_quit_sequence(1000ms);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1000ms - 50ms);
  EXPECT_LT(took, 1000ms + 1500ms);
  EXPECT_EQ(game->wait().value(), 137);
  EXPECT_FALSE(finished->load());
  release.set_value();
  while (!finished->load()) std::this_thread::sleep_for(1ms);
  // The fixture's recorder is still in place here, and it runs before gate_switches, so the line
  // has been stored once finished is true.
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines.size(), 1u) << "the closing line still goes out once the name is read";
}

TEST_F(QuitFixture, ACleanupThatFailsEndsTheWaitAtOnce) {
  // exit_cleanup owns the promise. When the exception unwinds it, the promise is destroyed
  // unfulfilled, and that makes its future ready with a broken_promise error.
  quit_services().send_text_event = [](const std::string&) { throw std::runtime_error("telemetry down"); };
  auto started = std::chrono::steady_clock::now();
  run_quit_sequence();
  // The task ended without signalling: the wait does not run out the bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(QuitServicesDefault, GateSwitchesFollowTheLiveSettings) {
  const auto saved_settings = LIVE_SETTINGS.read();
  const auto switches = QuitServices(quit_services()).gate_switches;
  struct Case {
    nlohmann::json document;
    std::pair<bool, bool> expected;
  };
  // A missing key counts as true, so the empty document gives true for both. Each switch is read
  // by itself: turning the gate off leaves the second one true.
  const Case cases[] = {
      {nlohmann::json::object(), {true, true}},
      {{{"gate", {{"revoke_on_exit", false}}}}, {true, false}},
      {{{"gate", {{"enabled", false}}}}, {false, true}},
  };
  for (const auto& c : cases) {
    apply_live_settings(c.document);
    EXPECT_EQ(switches(), c.expected) << c.document.dump();
  }
  LIVE_SETTINGS.store(std::nullopt);
  EXPECT_EQ(switches(), (std::pair{true, true})) << "no live settings";
  // The settings are process-wide, so the value found at the start goes back for later tests.
  LIVE_SETTINGS.store(saved_settings);
}

TEST(QuitLauncher, ExitsWithCodeZero) {
  // This style runs the test binary afresh for the child instead of continuing from a plain fork,
  // which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // quit_launcher ends its process, so it has to run in a child. The empty pattern accepts
  // whatever is written to stderr.
  EXPECT_EXIT(quit_launcher(), ::testing::ExitedWithCode(0), "");
}

TEST_F(QuitFixture, QuittingWithAGameRunningRevokesAtTheAuthService) {
  test::ServiceWorld world;
  test::serve_auth(world.svc);
  quit_services().revoke_session = saved.revoke_session;  // the launcher's own revocation
  auto game = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"sleep"}});
  ASSERT_TRUE(game);
  GAME_PID = game->pid();
  run_quit_sequence();
  EXPECT_EQ(game->wait().value(), 137);
  // Waits for the request to show up at the service, since the quit sequence may return before the
  // task is through.
  ASSERT_TRUE(world.svc.wait_for(test::hosts::gate, test::auth_paths::revoke, 1, 30s));
  const auto revoked = world.svc.find(test::hosts::gate, test::auth_paths::revoke, "POST");
  ASSERT_EQ(revoked.size(), 1u);
  EXPECT_EQ(revoked[0].body, R"({"nick":"Steve","hwid":"hw-1","version":"7.0.0"})");
  EXPECT_EQ(test::signature_fault(revoked[0]), std::nullopt);
}

}  // namespace
}  // namespace tarvelin
