// Folders judged by where they really are, not by the path they were opened through.
#include "platform/file_entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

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

}  // namespace
}  // namespace tarvelin::platform
