// Folders judged by where they really are, not by the path they were opened through.
#include "platform/file_entries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "platform/files.hpp"

namespace tarvelin::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderLiesWithin, FollowsTheFoldersOwnParents) {
  test::TempHome home;
  const fs::path game = home.root() / "game";
  test::write_text(game / "mods/sub/x.jar", "x");
  test::write_text(home.root() / "outside/y.jar", "y");
  fs::create_directory_symlink(home.root() / "outside", game / "out");
  fs::create_directory_symlink(game / "mods/sub", game / "in");
  auto root = open_folder(game);
  ASSERT_TRUE(root);
  struct Case {
    fs::path folder;
    bool within;
  };
  const std::vector<Case> cases = {
      {game, true},
      {game / "mods/sub", true},
      {game / "in", true},   // a link that stays inside
      {game / "out", false}, // a link that leads out
      {home.root(), false},
      {home.root() / "outside", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    auto folder = open_folder(c.folder);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder_lies_within(*folder, *root), c.within);
  }

  // A folder opened before it was moved out is judged where it is now.
  auto sub = open_folder(game / "mods/sub");
  ASSERT_TRUE(sub);
  fs::rename(game / "mods/sub", home.root() / "outside/sub");
  EXPECT_FALSE(folder_lies_within(*sub, *root));
}

// Helpers with tables of their own see none of the caller's descriptors (so none of them is
// kept open by a helper after the caller closes it), number their own from the first after
// the standard streams, and leave the caller's table as it was; the caller runs beside them.
TEST(OwnDescriptorThreads, HelpersHaveOnlyTheStandardStreams) {
  test::TempHome home;
  test::write_text(home.root() / "f", "f");
  auto held = open_file(home.root() / "f", OpenOptions{});
  ASSERT_TRUE(held);
  const int caller_fd = held->native();
  std::atomic<int> ran{0}, saw_caller_fd{0}, numbered_past_streams{0};
  std::atomic<bool> beside_saw_fd{false};
  const auto caller = std::this_thread::get_id();
  const std::size_t started = run_beside_with_own_descriptors(
      3,
      [&] {
        ++ran;
        if (::fcntl(caller_fd, F_GETFD) != -1) ++saw_caller_fd;
        // The lowest free number in a table that holds at most the three standard streams.
        auto own = open_file(home.root() / "f", OpenOptions{});
        if (!own || own->native() > 3) ++numbered_past_streams;
      },
      [&] { beside_saw_fd = std::this_thread::get_id() == caller && ::fcntl(caller_fd, F_GETFD) != -1; });
  EXPECT_EQ(started, 3u);
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(saw_caller_fd.load(), 0);
  EXPECT_EQ(numbered_past_streams.load(), 0);
  EXPECT_TRUE(beside_saw_fd.load());
  EXPECT_NE(::fcntl(caller_fd, F_GETFD), -1) << "the caller's descriptor stays open";
}

}  // namespace
}  // namespace tarvelin::platform
