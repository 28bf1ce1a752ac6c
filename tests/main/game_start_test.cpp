/*
 * Drives start_game_process from the spawn to the end of the game, with fake_java as the game and
 * recorded services instead of the network. A case starts the game, looks at GAME_PID and the
 * recorders while it runs, then writes the release file that lets fake_java end and waits for the
 * game-closed event, which follows after the start call has returned. The release file stays on
 * disk, so a loop has to remove it before it starts another game. One case calls open_game_log
 * directly to go through its fallback paths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "core/safe_write.hpp"
#include "launcher/remote_config.hpp"
#include "main/last_error.hpp"
#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "minecraft/lockmod.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"
#include "support/scoped_tuning.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// A file that cannot be read gives an empty string, so a comparison with the expected text fails
// instead of the helper throwing.
std::string read_text(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : std::string();
}

class GameStartTest : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from its home folder.
  test::ServiceWorld world;
  test::LaunchState state;
  std::shared_ptr<test::WindowLog> events = std::make_shared<test::WindowLog>();
  ScopedClock quick{std::make_shared<test::QuickClock>()};
  fs::path game = world.home.root() / "game";
  fs::path run_dir = world.home.root() / "run";
  fs::path release = world.home.root() / "release-the-game";
  // Optionals, so that SetUp can create them once the paths are known. They last until the fixture
  // is destroyed, which is after TearDown has let the game end.
  std::optional<test::ScopedEnv> tmpdir;
  std::optional<test::ScopedEnv> until;

  // What the fake heartbeat was handed. It is shared with the fake, which runs on another thread
  // for as long as the game lives and writes `ended` last.
  struct Heartbeat {
    std::vector<LaunchIpv4> addresses;
    std::uint16_t port = 0;
    std::string nick;
    std::uint32_t pid = 0;
    bool alive_at_start = false;
    std::atomic<bool> ended{false};
  };
  std::shared_ptr<Heartbeat> heartbeat = std::make_shared<Heartbeat>();
  std::atomic<int> heartbeats{0};
  std::atomic<int> status_checks{0};

  void SetUp() override {
    set_shell_port(events);
    fs::create_directories(game);
    // The folder must exist by now, as fs::permissions throws on a missing path. Owner-only access
    // is what makes it acceptable as a place for the game log.
    fs::permissions(run_dir, fs::perms::owner_all);
    // Brings the temporary-folder fallback of the game log under the test's own home.
    tmpdir.emplace("TMPDIR", world.home.root().string());
    // Inherited by fake_java; the game runs until this file appears.
    until.emplace("FAKE_JAVA_GAME_UNTIL", release.string());
    state.services().run_gate_heartbeat = [this, hb = heartbeat](std::shared_ptr<GameLife> life,
                                                                 std::vector<LaunchIpv4> addresses, std::uint16_t port,
                                                                 std::string nick, std::uint32_t pid) {
      hb->addresses = std::move(addresses);
      hb->port = port;
      hb->nick = std::move(nick);
      hb->pid = pid;
      hb->alive_at_start = life->alive.load();
      // Raised only after the plain fields are filled, so a case that has seen the count reach 1
      // can read them without a lock.
      ++heartbeats;
      while (life->alive.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      hb->ended = true;
    };
    // This answer is the one that ends a launch with the maintenance message when the status check
    // is switched on.
    state.services().fetch_server_status = [this](const std::vector<std::string>& extra) {
      EXPECT_TRUE(extra.empty());
      ++status_checks;
      return LaunchServerStatus{"checking", false};
    };
  }
  void TearDown() override {
    // Whatever game a case left running ends now.
    std::ofstream(release).put('x');
    // A zero pid means that no game is recorded and there is nothing to wait for. Otherwise the
    // wait comes before the window port is dropped, since the exit of that game still reports
    // through it.
    if (std::uint32_t pid = GAME_PID.load()) wait_until([pid] { return test::process_reaped(pid); });
    set_shell_port(nullptr);
  }

  GameStart start_of(std::vector<std::string> command, LaunchFlags flags = {}) {
    return {.command = std::move(command), .game_dir = game, .username = "Steve", .index = std::nullopt, .flags = flags};
  }
  std::vector<std::string> fake_game() const { return {(test::test_bin_dir() / "fake_java").string(), "--game"}; }
  // Loads the stored settings and changes one field, so the rest are saved back as they were. It
  // returns void because ASSERT_TRUE can only be used in such a function.
  void require_status_check() {
    RemoteConfig remote = load_remote_config();
    remote.require_env_telemetry = true;
    ASSERT_TRUE(save_remote_config(remote));
  }
  // Satisfied by the first game-closed event it finds. A loop therefore has to clear the events
  // between games, or the event of the previous one would end the wait at once.
  void end_game_and_wait_closed() {
    std::ofstream(release).put('x');
    ASSERT_TRUE(wait_until([&] { return !events->texts("game-closed").empty(); }));
  }
};

// Variables that could inject options or classes into Java must not reach the child, while an
// unrelated one must. The record is read after the game has closed, when fake_java has finished
// writing.
TEST_F(GameStartTest, ChildRunsInTheGameFolderWithoutJavaOptionsAndItsOutputLogged) {
  test::ScopedEnv tool("JAVA_TOOL_OPTIONS", "-Xevil");
  test::ScopedEnv opts("_JAVA_OPTIONS", "-Xevil");
  test::ScopedEnv jopts("JAVA_OPTIONS", "-Xevil");
  test::ScopedEnv cp("CLASSPATH", "/evil");
  test::ScopedEnv kept("TARVELIN_KEPT", "yes");
  const fs::path env_record = world.home.root() / "env.txt";
  test::ScopedEnv record("FAKE_JAVA_ENV_RECORD", env_record.string());
  test::ScopedEnv cwd_log("FAKE_JAVA_LATEST_LOG", "written in the working folder");
  ASSERT_TRUE(start_game_process(start_of(fake_game())));
  const std::uint32_t pid = GAME_PID.load();
  EXPECT_NE(pid, 0u);
  EXPECT_TRUE(fs::exists(game / "mods/tarvelin_lock.jar"));
  end_game_and_wait_closed();
  const std::string env = read_text(env_record);
  // The leading newline ties the match to the start of a variable's name; without it
  // "JAVA_OPTIONS=" would also be found inside "_JAVA_OPTIONS=".
  for (std::string_view gone : {"JAVA_TOOL_OPTIONS=", "_JAVA_OPTIONS=", "JAVA_OPTIONS=", "CLASSPATH="})
    EXPECT_EQ(env.find("\n" + std::string(gone)), std::string::npos) << gone;
  // Shows as well that the record was written at all: on an empty text the checks above would pass
  // by themselves.
  EXPECT_NE(env.find("TARVELIN_KEPT=yes"), std::string::npos);
  EXPECT_EQ(read_text(game / "logs/latest.log"), "written in the working folder");
  // Both output streams of the child end up in the same file, in the order they were written.
  EXPECT_EQ(read_text(game / kGameLogName), "fake_java: standard output\nfake_java: standard error\n");
  struct stat st {};
  ASSERT_EQ(::stat((game / kGameLogName).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(wait_until([&] { return test::process_reaped(pid); }));
}

// The log goes to the game folder first. If that fails there is one fallback: the runtime folder
// when only its owner can enter it, otherwise a folder named after the user id under TMPDIR. Each
// move to a fallback costs a warning, and a second warning says that the output is discarded when
// the fallback is refused too.
TEST_F(GameStartTest, GameLogFallbacks) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool runtime_private;
    std::optional<fs::path> want;  // where the output lands; none: discarded
    int warnings;
  };
  const fs::path primary = game / kGameLogName;
  const fs::path victim = world.home.root() / "victim.txt";
  const fs::path tmp_folder = world.home.root() / ("tarvelin-" + std::to_string(::getuid()));
  const Case cases[] = {
      {"plain", [] {}, true, primary, 0},
      {"folder in its place, runtime folder", [&] { fs::create_directories(primary); }, true, run_dir / kGameLogName, 1},
      {"planted link, temporary folder", [&] { fs::create_symlink(victim, primary); }, false, tmp_folder / kGameLogName, 1},
      {"temporary folder open to others",
       [&] {
         // A folder at the log's own path keeps a file from being opened there, and the temporary
         // folder with all its permission bits set is refused, so both places are ruled out.
         fs::create_directories(primary);
         fs::create_directories(tmp_folder);
         fs::permissions(tmp_folder, fs::perms::all);
       },
       false, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // fs::remove_all handles a file, a folder and a link alike, does not follow the link, and
    // takes a missing path without an error, so the first row needs no special care.
    fs::remove_all(primary);
    fs::remove_all(tmp_folder);
    fs::remove_all(run_dir / kGameLogName);
    // Chooses the fallback for the row: mode 0700 keeps the runtime folder usable, 0777 rules it
    // out.
    fs::permissions(run_dir, c.runtime_private ? fs::perms::owner_all : fs::perms::all);
    c.plant();
    test::LogLines log;
    auto file = open_game_log(game);
    EXPECT_EQ(file.has_value(), c.want.has_value());
    if (file) {
      ASSERT_TRUE(file->write_all("line\n"));
      EXPECT_EQ(read_text(*c.want), "line\n");
    }
    // Opening the log through the planted link would have created this file.
    EXPECT_FALSE(fs::exists(victim));
    auto warn = log.at(log::Level::Warn);
    ASSERT_EQ(static_cast<int>(warn.size()), c.warnings);
    if (c.warnings >= 1) {
      EXPECT_TRUE(warn[0].starts_with("[Launch] Не удалось создать лог игры в " + primary.string() + ": ")) << warn[0];
      if (c.want) { EXPECT_TRUE(warn[0].ends_with(". Пробуем " + c.want->string())) << warn[0]; }
    }
    if (c.warnings == 2) { EXPECT_EQ(warn[1], "[Launch] Логирование вывода игры отключено: файл лога недоступен"); }
  }
  fs::permissions(run_dir, fs::perms::owner_all);
}

// The command names a program that does not exist, so the spawn itself fails. The text is both
// returned and kept as the last error, the window comes back, and neither a pid nor the lock mod
// is left behind.
TEST_F(GameStartTest, FailedSpawnIsASpawnErrorWithoutPid) {
  auto started = start_game_process(start_of({(world.home.root() / "no-such-java").string()}));
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Не удалось запустить игру: ")) << started.error();
  EXPECT_EQ(last_error(), started.error());
  EXPECT_EQ(GAME_PID.load(), 0u);
  EXPECT_EQ(events->shown.load(), 1);
  EXPECT_FALSE(fs::exists(game / "mods/tarvelin_lock.jar"));
}

TEST_F(GameStartTest, MinimisedBeforeTheLockModIsWritten) {
  // Starts as true so that the check below also fails if the minimise hook is never called.
  bool jar_at_minimize = true;
  events->on_minimize = [&] { jar_at_minimize = fs::exists(game / "mods/tarvelin_lock.jar"); };
  ASSERT_TRUE(start_game_process(start_of(fake_game(), {.minimize_after_start = true})));
  EXPECT_EQ(events->minimized.load(), 1);
  EXPECT_FALSE(jar_at_minimize);
  end_game_and_wait_closed();
}

// The check is switched on and its fake answer would fail the launch, so both the success and the
// zero count show that the emergency flag goes round it.
TEST_F(GameStartTest, EmergencyStartSkipsTheStatusCheck) {
  require_status_check();
  ASSERT_TRUE(start_game_process(start_of(fake_game(), {.emergency = true})));
  EXPECT_EQ(status_checks.load(), 0);
  end_game_and_wait_closed();
}

// A renewal that fails does not stop the game: it costs one warning, and the heartbeat runs with
// no addresses and port 0. The same empty watch results from a reply without a host, even though
// that reply carries port 25565. Only a reply that names a host is resolved.
TEST_F(GameStartTest, RenewalDecidesWhatTheHeartbeatWatches) {
  struct Case {
    const char* what;
    Result<LaunchSessionReply> reply;
    bool heartbeat_enabled;
    std::vector<LaunchIpv4> addresses;
    std::uint16_t port;
    std::string warn;
  };
  const LaunchIpv4 loopback{127, 0, 0, 1};
  const Case cases[] = {
      {"watched server", LaunchSessionReply{"mc.example.org", 25565}, true, {loopback}, 25565, ""},
      {"no watch host", LaunchSessionReply{"", 25565}, true, {}, 0, ""},
      {"refused", fail("нет связи"), true, {}, 0, "[Gate] Разрешение перед стартом не обновлено: нет связи"},
      {"update marker means nothing here", fail("__UPDATE_REQUIRED__{}"), true, {}, 0,
       "[Gate] Разрешение перед стартом не обновлено: __UPDATE_REQUIRED__{}"},
      {"heartbeat off", LaunchSessionReply{"mc.example.org", 25565}, false, {loopback}, 25565, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A release file left by the previous row would end the new game straight away.
    fs::remove(release);
    events->clear();
    heartbeats = 0;
    heartbeat->addresses.clear();
    heartbeat->port = 0;
    // Lowered again, or the wait at the end of the row would pass on the previous row's value.
    heartbeat->ended = false;
    std::vector<std::pair<std::string, std::uint16_t>> resolved;
    state.services().request_session = [&](const std::string& nick, const std::string& hwid) {
      EXPECT_EQ(nick, "Steve");
      EXPECT_FALSE(hwid.empty());
      return c.reply;
    };
    state.services().resolve_server_addresses = [&](const std::string& host, std::uint16_t port) {
      resolved.emplace_back(host, port);
      return std::vector<LaunchIpv4>{loopback};
    };
    test::LogLines log;
    ASSERT_TRUE(start_game_process(start_of(fake_game(), {.gate_enabled = true, .heartbeat_enabled = c.heartbeat_enabled})));
    // Read while the game runs, because GAME_PID is back at zero once the exit has been handled.
    const std::uint32_t pid = GAME_PID.load();
    if (c.heartbeat_enabled) {
      ASSERT_TRUE(wait_until([&] { return heartbeats.load() == 1; }));
      EXPECT_EQ(heartbeat->addresses, c.addresses);
      EXPECT_EQ(heartbeat->port, c.port);
      EXPECT_EQ(heartbeat->pid, pid);
      EXPECT_TRUE(heartbeat->alive_at_start);
    }
    end_game_and_wait_closed();
    if (c.heartbeat_enabled) { EXPECT_TRUE(wait_until([&] { return heartbeat->ended.load(); })); }
    EXPECT_EQ(heartbeats.load(), c.heartbeat_enabled ? 1 : 0);
    // The address is resolved even with the heartbeat off, so the count follows the reply's host
    // and not the switch. The port in the table is 0 in just those rows where nothing is resolved.
    EXPECT_EQ(resolved.size(), c.port ? 1u : 0u);
    auto warn = log.at(log::Level::Warn);
    EXPECT_EQ(warn, c.warn.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warn});
    wait_until([pid] { return test::process_reaped(pid); });
  }
}

// A launch that ends after the game is up still follows that game to its end: the status
// check's maintenance answer lets it run, a ban at the renewal ends it when the gate settings
// close the game on a ban. Either way the game is cleaned up after like any other, and the
// launcher's own kill is no crash.
TEST_F(GameStartTest, ALaunchEndedAfterTheStartStillFollowsTheGame) {
  struct Case {
    const char* what;
    bool maintenance;  // else a ban at the renewal
    // Makes no difference in the maintenance row, which ends before a ban is acted on.
    bool close_on_ban;
    std::string error;
    bool killed;
    std::string closed;
  };
  const std::string maintenance = "Сервер сейчас закрыт на обслуживание. Подождите пару минут и попробуйте снова.";
  const Case cases[] = {
      {"maintenance", true, true, maintenance, false, R"({"crashed":false,"exit_code":0})"},
      {"ban, the game closed", false, true, "Доступ заблокирован", true, R"({"crashed":false,"exit_code":137})"},
      {"ban, the game kept", false, false, "Доступ заблокирован", false, R"({"crashed":false,"exit_code":0})"},
  };
  std::mutex mutex;
  std::vector<std::pair<int, bool>> telemetry;  // exit code, crash report asked for
  const ExitTelemetry saved = exit_telemetry();
  exit_telemetry() = [&](const std::string&, const fs::path&, int code, bool crash_report) {
    std::lock_guard lock(mutex);
    telemetry.emplace_back(code, crash_report);
  };
  // Set for all rows, but with maintenance on the launch ends with its own error and no
  // hwid-banned event, so the status check has the first word.
  state.services().request_session = [](const std::string&, const std::string&) -> Result<LaunchSessionReply> {
    return fail(R"(__HWID_BANNED__{"reason":"cheats"})");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(release);
    events->clear();
    telemetry.clear();
    RemoteConfig remote = load_remote_config();
    // Written in both directions, since the saved settings carry over from one row to the next.
    remote.require_env_telemetry = c.maintenance;
    ASSERT_TRUE(save_remote_config(remote));
    test::ScopedTuning tuning(GateTuning{.close_game_on_ban = c.close_on_ban});
    test::LogLines log;

    auto started = start_game_process(start_of(fake_game(), {.gate_enabled = true, .heartbeat_enabled = true}));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_EQ(last_error(), c.error);
    // The text after the ban marker is sent as a JSON string, which is why its quotes are escaped
    // here.
    EXPECT_EQ(events->texts("hwid-banned"),
              c.maintenance ? std::vector<std::string>{} : std::vector<std::string>{R"("{\"reason\":\"cheats\"}")"});
    const std::vector<std::string> warn = log.at(log::Level::Warn);
    EXPECT_EQ(std::count(warn.begin(), warn.end(), "[Gate] Бан при продлении разрешения, закрываем игру"), c.killed ? 1 : 0);
    if (!c.killed) {
      // Still running, still recorded, the lock mod in place: then the game ends by itself.
      EXPECT_NE(GAME_PID.load(), 0u);
      EXPECT_TRUE(fs::exists(game / "mods/tarvelin_lock.jar"));
      EXPECT_TRUE(events->texts("game-closed").empty());
      std::ofstream(release).put('x');
    }
    ASSERT_TRUE(wait_until([&] { return !events->texts("game-closed").empty(); }));
    EXPECT_EQ(events->texts("game-closed"), (std::vector<std::string>{c.closed}));
    EXPECT_EQ(GAME_PID.load(), 0u);
    EXPECT_FALSE(fs::exists(game / "mods/tarvelin_lock.jar"));
    EXPECT_FALSE(fs::exists(game / "config/tarvelin_lock.json"));
    // The flags ask for a heartbeat, but a launch that ends with an error never gets as far as
    // starting it.
    EXPECT_EQ(heartbeats.load(), 0);
    std::lock_guard lock(mutex);
    // 137 is 128 plus signal 9, from the launcher's kill. The crash report flag is false in all
    // three rows, since ended_by_launcher explains that kill and the other games exit with 0.
    EXPECT_EQ(telemetry, (std::vector<std::pair<int, bool>>{{c.killed ? 137 : 0, false}}));
  }
  // The replacement refers to this test's mutex and vector, so the old hook goes back before they
  // are destroyed.
  exit_telemetry() = saved;
}

}  // namespace
}  // namespace tarvelin
