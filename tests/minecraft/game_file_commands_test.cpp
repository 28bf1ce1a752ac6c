/*
 * Runs the verify and reset commands against an installed build and checks that they respect the
 * folder's other users. The flags they test are process-wide and shared with launching and moving,
 * so a command must claim the folder before it does anything and free it when it answers. One test
 * raises the flags by hand; the other stops a real verification halfway by holding back the index
 * reply.
 */
#include "minecraft/game_file_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "launcher/uitext_defaults.hpp"
#include "minecraft/folder_work.hpp"
#include "minecraft/game_build.hpp"
#include "support/command_call.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using test::Reply;
namespace hosts = test::hosts;

const std::string kVerifyGameRunning(ui_text_default("verify.game_running"));
const std::string kResetGameRunning(ui_text_default("reset.game_running"));

class GameFileCommands : public test::GameBuildTest {};

// Neither command starts while other work owns the game folder, and a refused one touches
// nothing and leaves the other work's flag as it was.
TEST_F(GameFileCommands, RefusedWhileAMoveALaunchOrAnotherCheckRuns) {
  publish();
  install();
  // Added after the install; finding it unchanged at the end shows that no refused command got as
  // far as the folder.
  test::write_text(game / "mods/stale.jar", "left alone");
  struct Case {
    const char* what;
    std::atomic<bool>* flag;
    std::string verify_error, reset_error;
  };
  const Case cases[] = {
      {"relocation", &RELOCATION_BUSY, std::string(ui_text_default("error.relocating")),
       std::string(ui_text_default("error.relocating"))},
      {"launch", &LAUNCH_IN_PROGRESS, kVerifyGameRunning, kResetGameRunning},
      {"another check", &FILE_CHECK_BUSY, std::string(kFileCheckBusyText), std::string(kFileCheckBusyText)},
  };
  for (const auto& c : cases) {
    for (const char* command : {"force_verify_integrity", "reset_game_data"}) {
      SCOPED_TRACE(std::string(c.what) + " / " + command);
      *c.flag = true;
          auto refused = test::call_command_waiting(command);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), std::string_view(command) == "reset_game_data" ? c.reset_error : c.verify_error);
      EXPECT_TRUE(c.flag->load());
      // The check flag may be up only in the case where the test raised it; in the other two a
      // refused command must not leave a claim of its own behind.
      EXPECT_EQ(FILE_CHECK_BUSY.load(), c.flag == &FILE_CHECK_BUSY);
      *c.flag = false;
    }
  }
  // install() emptied the request and event logs, so whatever shows up here would come from the
  // refused commands.
  EXPECT_TRUE(world.svc.requests().empty());
  EXPECT_TRUE(port->events().empty());
  EXPECT_EQ(test::read_text(game / "mods/stale.jar"), "left alone");
}

// A verification holds the folder for its whole run: while it waits for the index, a reset is
// refused and a move would step back; once it has answered, both may go.
TEST_F(GameFileCommands, RunningVerificationKeepsTheOthersOut) {
  publish();
  install();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::string body = index_body;
  world.svc.on(hosts::download, "GET", kIndexPath, [gate, body](const test::RecordedRequest&) {
    // The wait is bounded, so the handler answers even if the promise is never fulfilled.
    gate.wait_for(std::chrono::seconds(10));
    return Reply::json(body);
  });
  struct Release {
    std::promise<void>& p;
    ~Release() {
      // On the normal path the promise is already fulfilled by now; a second set_value throws, and
      // an exception must not leave a destructor.
      try {
        p.set_value();
      } catch (...) {
      }
    }
  } release_on_exit{release};

  auto verify = std::async(std::launch::async, [] { return test::call_command_waiting("force_verify_integrity"); });
  // Once the index request has arrived, the verification is surely under way; checking the flag
  // sooner would race with the thread that runs it.
  ASSERT_TRUE(world.svc.wait_for(hosts::download, kIndexPath));
  EXPECT_TRUE(FILE_CHECK_BUSY.load());
  auto reset = test::call_command_waiting("reset_game_data");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), kFileCheckBusyText);
  EXPECT_EQ(relocation_conflict(), std::string(kMoveWhileCheckText));

  release.set_value();
  auto verified = verify.get();
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_FALSE(FILE_CHECK_BUSY.load());
  EXPECT_EQ(relocation_conflict(), std::nullopt);
  auto done = test::call_command_waiting("reset_game_data");
  EXPECT_TRUE(done) << done.error();
}

}  // namespace
}  // namespace tarvelin::minecraft
