/*
 * Runs watch_game_process on child processes and checks what it leaves behind: the game-closed
 * event, the window, GAME_PID, the lock mod files, the session revoke and the exit telemetry. The
 * fixture puts recorders in place of the window port, the telemetry hook and the launch services.
 * A case spawns probe_child, sets GAME_PID, calls the watch on the test thread and reads the
 * recorders once it returns. GAME_PID has to be set before that call, since the cleanup depends on
 * whether it holds the watched pid, zero or some other pid.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <utility>

#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "minecraft/lockmod.hpp"
#include "platform/processes.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"
#include "utils/telemetry.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

class ExitWatchTest : public ::testing::Test {
 protected:
  // Every host points at the loopback double, so the exit telemetry stays on this machine.
  test::ServiceWorld world;
  // Refers into world, so world has to be declared first; the initialiser of game further down
  // reads home in turn.
  test::TempHome& home = world.home;
  test::LaunchState state;
  std::shared_ptr<test::WindowLog> events = std::make_shared<test::WindowLog>();
  ScopedClock quick{std::make_shared<test::QuickClock>()};
  fs::path game = home.root() / "game";
  std::atomic<int> revokes{0};
  std::atomic<int> scans{0};
  std::atomic<int> cleared{0};
  // Plays the anticheat's flag. The take hook reads and resets it in one step, so finding it false
  // after a watch shows that the watch consumed it.
  bool closed_by_anticheat = false;
  ExitTelemetry saved_telemetry;
  std::mutex telemetry_mutex;
  std::vector<std::pair<int, bool>> telemetry;  // exit code, crash report asked for

  void SetUp() override {
    // The watch starts the exit telemetry as detached tasks that nothing here waits for; paused,
    // they end at once instead of posting while the test process is already exiting.
    utils::TELEMETRY_PAUSED_UNTIL = std::numeric_limits<std::uint64_t>::max();
    // The hook is process-wide and the replacement captures this fixture, so the old one is kept
    // and put back in TearDown.
    saved_telemetry = exit_telemetry();
    exit_telemetry() = [this](const std::string&, const std::filesystem::path&, int code, bool crash_report) {
      std::lock_guard lock(telemetry_mutex);
      telemetry.push_back({code, crash_report});
    };
    set_shell_port(events);
    fs::create_directories(game);
    // Puts both lock files on disk, so that their absence after a watch means they were removed
    // and not that they never existed.
    minecraft::install_lock_mod(game, {"mc.example.org", 25565}, {});
    state.services().revoke_session = [this](const std::string&, const std::string&) -> Status {
      ++revokes;
      return {};
    };
    state.services().take_closed_by_anticheat = [this] { return std::exchange(closed_by_anticheat, false); };
    state.services().clear_closed_by_anticheat = [this] { ++cleared; };
  }
  void TearDown() override {
    set_shell_port(nullptr);
    exit_telemetry() = saved_telemetry;
    utils::TELEMETRY_PAUSED_UNTIL = 0;
  }

  platform::ChildProcess spawn(std::vector<std::string> args) {
    auto child = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = std::move(args)});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }
  // The index is empty unless a case fills it in, so periodic_rescan being true does not cause a
  // scan by itself. Each call makes a new GameLife; a case that checks its flags afterwards must
  // copy the pointer before moving the inputs away.
  WatchInputs inputs(std::uint32_t pid, bool show_after_exit = true) {
    return {.game_dir = game, .username = "Steve", .index = std::nullopt,
            .life = std::make_shared<GameLife>(), .pid = pid,
            .periodic_rescan = true, .show_after_exit = show_after_exit};
  }
  // True only with both files there; one missing file is enough for false.
  bool lock_files_present() const {
    return fs::exists(game / "mods/tarvelin_lock.jar") && fs::exists(game / "config/tarvelin_lock.json");
  }
};

// A death by signal is reported as 128 plus the signal number, so signal 9 gives 137. Code 1
// counts as a crash, and so does 137 unless the anticheat flag or ended_by_launcher explains it.
// The window opens in all rows but the clean exit that asked to stay hidden.
TEST_F(ExitWatchTest, NormalEndsReportCodeCrashAndWindow) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Matters here only for a clean exit: the rows for a crash or a kill pass false and the window
    // still opens.
    bool show_after_exit;
    bool by_anticheat;
    bool by_launcher;  // a kick or a ban ended it
    std::string closed;
    int shown;
    // The crash report does not simply follow the crashed field of the event: the anticheat row
    // has crashed false and still asks for a report, while the launcher's kill asks for none.
    std::pair<int, bool> telemetry;
  };
  const Case cases[] = {
      {"clean exit, stay hidden", {"exit", "0"}, false, false, false, R"({"crashed":false,"exit_code":0})", 0, {0, false}},
      {"clean exit, shown", {"exit", "0"}, true, false, false, R"({"crashed":false,"exit_code":0})", 1, {0, false}},
      {"crash", {"exit", "1"}, false, false, false, R"({"crashed":true,"exit_code":1})", 1, {1, true}},
      {"killed by the anticheat", {"signal", "9"}, false, true, false, R"({"crashed":false,"exit_code":137})", 1, {137, true}},
      {"killed by the launcher", {"signal", "9"}, false, false, true, R"({"crashed":false,"exit_code":137})", 1, {137, false}},
      {"killed otherwise", {"signal", "9"}, false, false, false, R"({"crashed":true,"exit_code":137})", 1, {137, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so the counters and recorders start again from nothing for each.
    events->clear();
    events->shown = 0;
    revokes = 0;
    // The watch of the previous row removed the lock files, so they are installed anew.
    minecraft::install_lock_mod(game, {"mc.example.org", 25565}, {});
    telemetry.clear();
    closed_by_anticheat = c.by_anticheat;
    auto child = spawn(c.args);
    // Read before the handle is moved into the watch, because the moved-from child can no longer
    // be asked.
    const std::uint32_t pid = child.pid();
    GAME_PID = pid;
    WatchInputs in = inputs(pid, c.show_after_exit);
    auto life = in.life;
    // Set before the watch starts, as it would be when a kick or ban has already ended the game by
    // the time the exit is noticed.
    life->ended_by_launcher = c.by_launcher;
    test::LogLines log;
    watch_game_process(std::move(child), std::move(in));
    EXPECT_EQ(events->texts("game-closed"), (std::vector<std::string>{c.closed}));
    EXPECT_EQ(events->shown.load(), c.shown);
    EXPECT_EQ(GAME_PID.load(), 0u);
    EXPECT_FALSE(life->alive.load());
    EXPECT_FALSE(lock_files_present());
    // Holds in the anticheat row too, where it started as true: the flag is used up by one exit
    // and cannot excuse the end of a later game.
    EXPECT_FALSE(closed_by_anticheat);
    EXPECT_EQ(revokes.load(), 1);
    EXPECT_EQ(telemetry, (std::vector<std::pair<int, bool>>{c.telemetry}));
    auto info = log.at(log::Level::Info);
    if (c.by_anticheat) {
      EXPECT_NE(std::find(info.begin(), info.end(), "Игра закрыта античитом, пропуск стандартного окна краша."), info.end());
    }
    if (c.by_launcher) {
      EXPECT_NE(std::find(info.begin(), info.end(),
                          "Игра закрыта лаунчером по решению сервера (код 137), пропуск стандартного окна краша."),
                info.end());
    }
  }
}

// With another pid in GAME_PID the watch still reports the end of its own game, once, but leaves
// the recorded pid, the lock files and the session alone, because they now belong to the newer
// game.
TEST_F(ExitWatchTest, LateWatchLeavesANewerGameAlone) {
  auto child = spawn({"exit", "0"});
  const std::uint32_t old_pid = child.pid();
  const std::uint32_t newer = platform::current_process_id();  // any live pid stands for the newer game
  GAME_PID = newer;
  watch_game_process(std::move(child), inputs(old_pid));
  EXPECT_EQ(GAME_PID.load(), newer);
  EXPECT_TRUE(lock_files_present());
  EXPECT_EQ(revokes.load(), 0);
  EXPECT_EQ(events->texts("game-closed").size(), 1u);
}

// Zero in GAME_PID means that no newer game has taken over. So, unlike the case above, the lock
// files are removed and the session is revoked although the recorded pid does not match.
TEST_F(ExitWatchTest, QuitPathClearedThePidFirst) {
  auto child = spawn({"exit", "0"});
  const std::uint32_t pid = child.pid();
  GAME_PID = 0;
  watch_game_process(std::move(child), inputs(pid));
  EXPECT_FALSE(lock_files_present());
  EXPECT_EQ(revokes.load(), 1);
}

// The child sleeps, so the watch returns because a scan answers false and not because the game
// ended. That is why the event carries a null exit code, and a violation is not counted as a
// crash.
TEST_F(ExitWatchTest, RescanEveryThirdPollAndViolationStopsWatching) {
  const fs::path release = home.root() / "release";
  std::vector<std::uint32_t> scanned_at;
  minecraft::IndexV3 index;
  state.services().scan_before_launch = [&](const fs::path& dir, const minecraft::IndexV3&, const std::string& nick,
                                            std::uint32_t pid) {
    EXPECT_EQ(dir, game);
    EXPECT_EQ(nick, "Steve");
    scanned_at.push_back(pid);
    // The vector already holds the current scan: the first call compares 1 < 2 and answers true,
    // the second 2 < 2 and answers false.
    return scanned_at.size() < 2;  // clean on the 3rd poll, a violation on the 6th
  };
  auto child = spawn({"sleep"});
  const std::uint32_t pid = child.pid();
  GAME_PID = pid;
  WatchInputs in = inputs(pid);
  // An empty index will do, since the rescan needs the optional to hold a value and the scan
  // itself is replaced above.
  in.index = index;
  auto life = in.life;
  test::LogLines log;
  watch_game_process(std::move(child), std::move(in));
  EXPECT_EQ(scanned_at, (std::vector<std::uint32_t>{pid, pid}));
  EXPECT_EQ(events->texts("game-closed"), (std::vector<std::string>{R"({"crashed":false,"exit_code":null})"}));
  EXPECT_EQ(GAME_PID.load(), 0u);
  EXPECT_EQ(cleared.load(), 1);
  EXPECT_FALSE(lock_files_present());
  EXPECT_FALSE(life->alive.load());
  EXPECT_EQ(revokes.load(), 1);
  EXPECT_EQ(log.at(log::Level::Error), (std::vector<std::string>{"[AntiCheat] Подмена модов/ресурсов! Игра принудительно убита."}));
  // The game is no longer watched, yet it is reaped once it ends.
  ASSERT_TRUE(platform::kill_process({pid, *platform::process_start_time(pid)}));
  EXPECT_TRUE(wait_until([&] { return test::process_reaped(pid); }));
}

// A rescan needs both the switch and an index. The first pass has the switch without an index, the
// second an index without the switch, and neither may scan.
TEST_F(ExitWatchTest, NoRescanWithoutTheSwitchOrAnIndex) {
  for (bool with_index : {false, true}) {
    SCOPED_TRACE(with_index);
    int count = 0;
    // The comma operator counts the call and then answers false, which the watch would take for a
    // violation.
    state.services().scan_before_launch = [&](const fs::path&, const minecraft::IndexV3&, const std::string&,
                                              std::uint32_t) { return ++count, false; };
    // Seven polls' worth of running time, on the quick clock.
    auto child = spawn({"sleep"});
    const std::uint32_t pid = child.pid();
    WatchInputs in = inputs(pid);
    in.periodic_rescan = !with_index ? true : false;
    if (with_index) in.index = minecraft::IndexV3{};
    // The watch blocks this thread until the child ends, so the kill has to come from a second
    // one.
    std::thread killer([pid] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)platform::kill_process({pid, platform::process_start_time(pid).value_or(0)});
    });
    watch_game_process(std::move(child), std::move(in));
    // Joined before the thread object goes out of scope, because destroying a joinable std::thread
    // terminates the program.
    killer.join();
    EXPECT_EQ(count, 0);
  }
}

// When the wait itself fails there is no exit status to derive a code from, so the event says
// crashed with a null code. The recorded pid is cleared, but unlike after a normal end the lock
// files stay in place.
TEST_F(ExitWatchTest, FailedStateQueryEndsAsACrashWithoutCode) {
  // A process that is not our child cannot be waited for.
  platform::ChildProcess stranger(1, -1);
  GAME_PID = 1;
  test::LogLines log;
  watch_game_process(std::move(stranger), inputs(1));
  EXPECT_EQ(events->texts("game-closed"), (std::vector<std::string>{R"({"crashed":true,"exit_code":null})"}));
  EXPECT_EQ(GAME_PID.load(), 0u);
  EXPECT_TRUE(lock_files_present());
  auto errors = log.at(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Ошибка ожидания процесса игры: ")) << errors[0];
}

// A refused revoke costs one warning with the service's reason; the watch still runs to its end
// and returns.
TEST_F(ExitWatchTest, RevokeFailureIsLogged) {
  state.services().revoke_session = [](const std::string&, const std::string&) -> Status { return fail("нет связи"); };
  auto child = spawn({"exit", "0"});
  const std::uint32_t pid = child.pid();
  GAME_PID = pid;
  test::LogLines log;
  watch_game_process(std::move(child), inputs(pid));
  EXPECT_EQ(log.at(log::Level::Warn), (std::vector<std::string>{"[Gate] Отзыв разрешения не удался: нет связи"}));
}

}  // namespace
}  // namespace tarvelin
