/*
 * Checks when start_game refuses to run and what it leaves behind. A table first tests how a
 * command line is matched against the game folder; the fixture then calls start_game with a
 * recorded game, a foreign Java process, a launch under way or a busy file check. Its player name
 * is too short on purpose, so an answer about the name's length proves that the earlier checks let
 * the call through, without a game being started.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "launcher/config.hpp"
#include "main/last_error.hpp"
#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "platform/processes.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// Letter case is ignored and either slash may follow the folder, but the name must end there:
// .tarvelin2 is another folder. A near miss does not end the search, so .tarvelin-old followed by
// the real folder still matches.
TEST(ForeignGameScan, WholeFolderPathInTheCommandLine) {
  const std::string folder = "/home/anna/.tarvelin";
  struct Case {
    std::vector<std::string> cmdline;
    bool want;
  };
  const Case cases[] = {
      {{"java", "--gameDir", "/home/anna/.tarvelin"}, true},
      {{"java", "-Djava.library.path=/home/anna/.tarvelin/versions/1.21.1/natives"}, true},
      {{"JAVAW", "--gameDir", "/HOME/ANNA/.TARVELIN", "--width"}, true},
      {{"java", "--gameDir", "/home/anna/.tarvelin2"}, false},
      {{"java", "--gameDir", "/home/anna/.tarvelin-old", "/home/anna/.tarvelin"}, true},
      {{"java", "-cp", "/home/anna/.tarvelinx:/home/anna/.tarvelin/lib.jar"}, true},
      {{"javaw.exe", "-Djava.library.path=/home/anna/.tarvelin\\versions\\1.21.1\\natives"}, true},
      {{"javaw.exe", "-cp", "/HOME/ANNA/.TARVELIN\\libraries\\a.jar;x"}, true},
      {{"javaw.exe", "--gameDir", "/home/anna/.tarvelin2\\saves"}, false},
      {{}, false},
      {{"java"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cmdline));
    EXPECT_EQ(command_line_names_folder(c.cmdline, folder), c.want);
  }
}

class StartGameTest : public ::testing::Test {
 protected:
  test::ServiceWorld world;
  test::LaunchState state;
  std::shared_ptr<test::WindowLog> events = std::make_shared<test::WindowLog>();
  fs::path game = world.home.root() / "Games" / ".Tarvelin";

  void SetUp() override {
    set_shell_port(events);
    fs::create_directories(game);
    UserConfig config = load_user_config();
    config.game_dir = game;
    config.username = "ab";  // the pipeline refuses it at once
    ASSERT_TRUE(save_user_config(config));
    // A known earlier text lets the tests tell a refusal, which keeps it, from a pipeline error,
    // which replaces it.
    set_last_error("earlier");
  }
  void TearDown() override { set_shell_port(nullptr); }

  // A running "javaw" whose arguments hold `arg`.
  platform::ChildProcess javaw(const std::string& arg) {
    const fs::path program = world.home.root() / "bin" / "javaw";
    fs::create_directories(program.parent_path());
    // copy_file throws if the target exists, and a test may start two children, so the copy is
    // made once.
    if (!fs::exists(program)) fs::copy_file(test::test_bin_dir() / "probe_child", program);
    auto child = platform::spawn_process({.program = program, .args = {"sleep", "--gameDir", arg}});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }
  // A refusal goes to the caller alone: the stored error stays, no launch-error event is sent, and
  // the window is shown once.
  void expect_refused(const Result<void>& got, std::string_view text) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), text);
    EXPECT_EQ(last_error(), "earlier");
    EXPECT_TRUE(events->texts("launch-error").empty());
    EXPECT_EQ(events->shown.load(), 1);
  }
};

constexpr std::string_view kAlreadyRunning = "Игра уже запущена. Закройте её, прежде чем запускать снова.";
constexpr std::string_view kNickLength = "Ник должен быть длиной от 3 до 16 символов";

TEST_F(StartGameTest, LiveRecordedGameIsRefusedEvenWithoutALaunch) {
  // The test's own process is certain to be alive, so it serves as the running game.
  GAME_PID = platform::current_process_id();
  test::LogLines log;
  expect_refused(start_game(), kAlreadyRunning);
  EXPECT_FALSE(LAUNCH_IN_PROGRESS.load());
  EXPECT_EQ(log.at(log::Level::Warn), (std::vector<std::string>{"[Launch] Повторный запуск отклонён: " + std::string(kAlreadyRunning)}));
}

TEST_F(StartGameTest, StaleRecordedGameIsForgotten) {
  auto ended = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"exit", "0"}});
  ASSERT_TRUE(ended);
  const std::uint32_t pid = ended->pid();
  // Waiting makes sure the process has ended, so its id no longer stands for a running game.
  ASSERT_TRUE(ended->wait());
  GAME_PID = pid;
  auto got = start_game();
  EXPECT_EQ(GAME_PID.load(), 0u);
  ASSERT_FALSE(got);
  // The name error shows that the call went on after dropping the old id.
  EXPECT_EQ(got.error(), kNickLength);
}

TEST_F(StartGameTest, JavaOfThisFolderInCapitalsIsRefusedAndASiblingFolderIsNot) {
  std::string upper = game.string();
  // toupper is undefined for negative values other than EOF, so the characters are taken as
  // unsigned.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  {
    // The argument points below the game folder and in capitals, so both kinds of match are
    // needed.
    auto child = javaw(upper + "/versions");
    test::LogLines log;
    expect_refused(start_game(), kAlreadyRunning);
    auto warn = log.at(log::Level::Warn);
    ASSERT_EQ(warn.size(), 2u);
    EXPECT_EQ(warn[0], "[Launch] Игра уже работает мимо этой сессии (PID " + std::to_string(child.pid()) + ")");
    // This child has to be gone before the second half, or it would cause the refusal there too.
    ASSERT_TRUE(child.kill());
    ASSERT_TRUE(child.wait());
  }
  auto sibling = javaw(game.string() + "2");
  auto got = start_game();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kNickLength);
  ASSERT_TRUE(sibling.kill());
  ASSERT_TRUE(sibling.wait());
}

TEST_F(StartGameTest, SecondCallWhileALaunchRunsIsRefusedAndLeavesTheFlag) {
  LAUNCH_IN_PROGRESS = true;
  expect_refused(start_game(), "Запуск уже идёт, дождитесь его окончания.");
  // The flag belongs to the launch already running; clearing it here would let a third call
  // through.
  EXPECT_TRUE(LAUNCH_IN_PROGRESS.load());
}

TEST_F(StartGameTest, PipelineErrorIsStoredSentAndAnswered) {
  auto got = start_game();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kNickLength);
  EXPECT_EQ(last_error(), kNickLength);
  // The event carries JSON text, hence the quotes around the message.
  EXPECT_EQ(events->texts("launch-error"), (std::vector<std::string>{"\"" + std::string(kNickLength) + "\""}));
  EXPECT_EQ(events->shown.load(), 1);
  // The flag is released after a failure too, or no later launch could start.
  EXPECT_FALSE(LAUNCH_IN_PROGRESS.load());
}

TEST_F(StartGameTest, FileCheckRunningRefusesTheLaunch) {
  UserConfig config = load_user_config();
  // A name of valid length is needed here, otherwise the length error could be the one that comes
  // back.
  config.username = "Steve";
  ASSERT_TRUE(save_user_config(config));
  minecraft::FILE_CHECK_BUSY = true;
  auto got = start_game();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), minecraft::kFileCheckBusyText);
  EXPECT_FALSE(LAUNCH_IN_PROGRESS.load());
}

}  // namespace
}  // namespace tarvelin
