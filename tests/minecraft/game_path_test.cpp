/*
 * Covers the two stages that turn an index key into a path in the game folder. clean_game_key
 * works on the text alone: it unifies separators, folds dots and refuses what would climb out.
 * GamePathChecker and safe_game_path then look at the real folder, where a link may lead outside
 * although the text looks harmless. The fixture builds a game folder and a sibling outside it in a
 * temporary home.
 */
#include "minecraft/game_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;

TEST(CleanGameKey, RefusesKeysThatLeaveTheFolder) {
  // A nullptr marks a refused key. In "a/../../x" the first ".." cancels "a" and the second would
  // leave the folder, while "a/../b" folds to "b". "mods/.." folds to nothing and is refused like
  // the empty key. The key with a zero byte passes its length, 11, because the string would
  // otherwise end at "mods/a".
  const std::pair<std::string, const char*> cases[] = {
      {"../x", nullptr},
      {"/etc/x", nullptr},
      {"\\etc\\x", nullptr},
      {"C:/x", nullptr},
      {"c:x", nullptr},
      {"\\\\host\\share\\x", nullptr},
      {"//host/share/x", nullptr},
      {"a/../../x", nullptr},
      {"mods/..\\..\\x", nullptr},
      {std::string("mods/a\0.jar", 11), nullptr},
      {"", nullptr},
      {".", nullptr},
      {"mods/..", nullptr},
      {"mods/a.jar", "mods/a.jar"},
      {"mods\\sub\\a.jar", "mods/sub/a.jar"},
      {"./mods//a.jar", "mods/a.jar"},
      {"a/../b", "b"},
      {"mods/C:x", "mods/C:x"},
      {"...", "..."},
  };
  for (const auto& [key, clean] : cases) {
    auto got = clean_game_key(key);
    if (clean) {
      ASSERT_TRUE(got) << key << ": " << got.error();
      EXPECT_EQ(*got, clean);
    } else {
      EXPECT_FALSE(got) << key << " → " << *got;
    }
  }
}

class SafeGamePath : public ::testing::Test {
 protected:
  SafeGamePath() : game_(home_.root() / "game"), outside_(home_.root() / "outside") {
    fs::create_directories(game_ / "mods");
    fs::create_directories(game_ / "config");
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret") << "x";
    std::ofstream(game_ / "config" / "a.toml") << "a";
  }
  // Declared before the paths because members are initialised in declaration order and both paths
  // are built from its root.
  test::TempHome home_;
  fs::path game_, outside_;
};

TEST_F(SafeGamePath, LinksLeadingOutsideAreRefused) {
  fs::create_directory_symlink(outside_, game_ / "out");            // folder link outside
  // A relative target counts from the folder that holds the link, so from game/mods this one
  // reaches game/config, and "../../outside" below reaches the sibling folder.
  fs::create_directory_symlink("../config", game_ / "mods" / "in");  // folder link inside
  fs::create_symlink(outside_ / "secret", game_ / "mods" / "s.jar");  // file link outside
  // The target does not exist yet, but writing through the link would create it outside.
  fs::create_symlink(outside_ / "new", game_ / "mods" / "d.jar");     // dangling, outside
  fs::create_symlink("../config/a.toml", game_ / "mods" / "a.jar");   // file link inside
  fs::create_symlink("../../outside", game_ / "mods" / "up");         // relative, outside
  // The two links point at each other, so following them never arrives anywhere; the key must be
  // refused.
  fs::create_symlink("loop2", game_ / "loop1");
  fs::create_symlink("loop1", game_ / "loop2");

  // Folding the text first also decides "mods/in/../s.jar": it becomes mods/s.jar, a link to the
  // outside file, and is refused.
  const std::pair<const char*, bool> cases[] = {
      {"out/secret", false},   {"out/new.jar", false}, {"out", false},          {"mods/s.jar", false},
      {"mods/d.jar", false},   {"mods/up/secret", false}, {"loop1/x", false},  {"mods/in/a.toml", true},
      {"mods/a.jar", true},    {"mods/new/deep/x.jar", true}, {"mods/in/../mods/x", true},
      {"mods/in/../s.jar", false},
      // ".." is applied to the text first, so the answer is game/outside/secret, inside.
      {"mods/in/../../outside/secret", true},
  };
  for (const auto& [key, allowed] : cases) {
    // A new checker for each key keeps one answer from depending on the keys before it.
    GamePathChecker checker(game_);
    auto got = checker.resolve(key);
    EXPECT_EQ(got.has_value(), allowed) << key << (got ? "" : ": " + got.error());
    // The path returned keeps its links: mods/in/a.toml stays under mods/in and is not rewritten
    // to config/a.toml.
    if (got) { EXPECT_EQ(*got, game_ / *clean_game_key(key)); }
    EXPECT_EQ(safe_game_path(game_, key).has_value(), allowed) << key;
  }
}

TEST_F(SafeGamePath, GameFolderReachedThroughALinkIsStillItsOwnInside) {
  fs::create_directory_symlink(game_, home_.root() / "alias");
  // The target is absolute and spelled with the real folder, not the alias, so comparing path
  // texts would wrongly call it outside.
  fs::create_symlink(game_ / "config" / "a.toml", game_ / "mods" / "abs.jar");
  EXPECT_TRUE(safe_game_path(home_.root() / "alias", "mods/abs.jar"));
  EXPECT_TRUE(safe_game_path(home_.root() / "alias", "config/a.toml"));
  // A game folder that does not exist yet is accepted too.
  EXPECT_TRUE(safe_game_path(home_.root() / "missing-game", "mods/a.jar"));
}

TEST_F(SafeGamePath, InfoFollowsLinksInside) {
  fs::create_symlink("../config/a.toml", game_ / "mods" / "a.jar");
  GamePathChecker checker(game_);
  PathInfo info;
  ASSERT_TRUE(checker.resolve("mods/a.jar", &info));
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.is_file);
  // One byte is the length of a.toml's content "a", not of the link's own target text.
  EXPECT_EQ(info.size, 1u);
  ASSERT_TRUE(checker.resolve("mods", &info));
  EXPECT_TRUE(info.is_folder);
  // A missing file still resolves, and the reused info must lose what the earlier calls put in it.
  ASSERT_TRUE(checker.resolve("mods/none.jar", &info));
  EXPECT_FALSE(info.exists);
}

}  // namespace
}  // namespace tarvelin::minecraft
