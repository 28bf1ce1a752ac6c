/*
 * Pins down how work on the game folder excludes other work through process-wide flags. A file
 * check holds its flag while the claim object lives, and relocation_conflict tells a move what
 * stands in its way. The tests raise the flags by hand instead of starting real work.
 */
#include "minecraft/folder_work.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "launcher/uitext_defaults.hpp"
#include "minecraft/game_process.hpp"

namespace tarvelin::minecraft {
namespace {

// Clearing in a destructor also covers a failed ASSERT, which returns early and would otherwise
// leave a flag set for later tests.
struct Flags {
  ~Flags() {
    RELOCATION_BUSY = false;
    FILE_CHECK_BUSY = false;
    LAUNCH_IN_PROGRESS = false;
    GAME_PID = 0;
  }
};

TEST(FolderWork, FileChecksExcludeEachOtherAndRefuseWhileMoveOrLaunchRuns) {
  Flags restore;
  {
    auto first = claim_file_check("launch text");
    ASSERT_TRUE(first);
    EXPECT_TRUE(FILE_CHECK_BUSY.load());
    auto second = claim_file_check("launch text");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kFileCheckBusyText);
    EXPECT_TRUE(FILE_CHECK_BUSY.load()) << "a refused claim leaves the running one's flag";
    EXPECT_EQ(relocation_conflict(), std::string(kMoveWhileCheckText));
  }
  // Leaving the block destroyed the first claim, and that alone must free the flag.
  EXPECT_FALSE(FILE_CHECK_BUSY.load());

  RELOCATION_BUSY = true;
  auto during_move = claim_file_check("launch text");
  ASSERT_FALSE(during_move);
  EXPECT_EQ(during_move.error(), ui_text_default("error.relocating"));
  EXPECT_FALSE(FILE_CHECK_BUSY.load());
  RELOCATION_BUSY = false;

  LAUNCH_IN_PROGRESS = true;
  auto during_launch = claim_file_check("launch text");
  ASSERT_FALSE(during_launch);
  EXPECT_EQ(during_launch.error(), "launch text");
  EXPECT_FALSE(FILE_CHECK_BUSY.load());
  EXPECT_EQ(relocation_conflict(), std::string(kMoveWhileLaunchText));
  LAUNCH_IN_PROGRESS = false;
  EXPECT_EQ(relocation_conflict(), std::nullopt);
}

TEST(FolderWork, RecordedGameCountsOnlyWhileItLives) {
  Flags restore;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child sleeps in pause() so that the recorded pid belongs to a live process until it is
  // killed.
  if (child == 0) {
    pause();
    _exit(0);
  }
  GAME_PID = static_cast<std::uint32_t>(child);
  EXPECT_TRUE(game_still_running());
  EXPECT_EQ(relocation_conflict(), std::string(kMoveWhileLaunchText));
  kill(child, SIGKILL);
  // Until it is reaped, a killed child stays a zombie that still owns its pid.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(game_still_running());
  EXPECT_EQ(GAME_PID.load(), 0u) << "an ended game is forgotten";
  EXPECT_EQ(relocation_conflict(), std::nullopt);
}

}  // namespace
}  // namespace tarvelin::minecraft
