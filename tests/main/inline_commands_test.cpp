/*
 * Runs the commands by name through test::call_command and checks the functions behind two of them
 * directly. The tests that touch files create a TempHome first and build their paths below its
 * root. The root rule and the name sort are plain functions, checked from tables and lists without
 * any home.
 */
#include "main/inline_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "launcher/config.hpp"
#include "main/desktop_shortcut.hpp"
#include "main/dispatcher.hpp"
#include "main/reset_description.hpp"
#include "minecraft/name_sort.hpp"
#include "minecraft/relocate.hpp"
#include "support/command_call.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(CreateDesktopShortcut, WritesAndReplacesTheFileAndAnswersItsPath) {
  test::TempHome home;
  const fs::path target = home.root() / "Desktop" / "Minecraft Tarvelin.url";
  test::write_text(target, "old");
  auto first = test::call_command("create_desktop_shortcut");
  ASSERT_TRUE(first) << first.error();
  // The second call finds the file the first one wrote, so an existing shortcut must neither fail
  // the command nor lead to another name.
  auto second = test::call_command("create_desktop_shortcut");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, json(target.string()));
  EXPECT_EQ(*second, *first);
  // The expected text is built from the running executable, so the "old" content must be gone
  // completely and not merely appended to.
  EXPECT_EQ(test::read_text(target), shortcut_content(*executable_text()));
  EXPECT_FALSE(load_user_config().shortcut_created);  // the command leaves the mark alone
}

TEST(CreateDesktopShortcut, ALinkAtTheNameIsReplacedNotFollowed) {
  test::TempHome home;
  const fs::path elsewhere = home.root() / "elsewhere.txt";
  test::write_text(elsewhere, "keep");
  fs::create_directories(home.root() / "Desktop");
  fs::create_symlink(elsewhere, home.root() / "Desktop" / "Minecraft Tarvelin.url");
  // Writing through the link would change elsewhere.txt, so the two checks below belong together:
  // the link's target keeps its text and the name is no longer a link.
  ASSERT_TRUE(test::call_command("create_desktop_shortcut"));
  EXPECT_EQ(test::read_text(elsewhere), "keep");
  EXPECT_FALSE(fs::is_symlink(home.root() / "Desktop" / "Minecraft Tarvelin.url"));
}

TEST(DescribeReset, ListsGameOwnedEntriesApartFromThePlayers) {
  test::TempHome home;
  const fs::path game = home.root() / "game";
  // Six top-level entries result: four are listed by name, while my_notes.txt and photos are only
  // counted, which gives foreign = 2. The listing ignores case in its order, since byte order
  // would put "Options.txt" first.
  for (const char* name : {"mods/a.jar", "config/x.cfg", "my_notes.txt", "Options.txt", "xaerowaypoints_1/a", "photos/p"}) {
    test::write_text(game / name, "x");
  }
  auto answer = describe_reset_of(game);
  EXPECT_EQ(answer.dir, game.string());
  EXPECT_EQ(answer.entries, (std::vector<std::string>{"config", "mods", "Options.txt", "xaerowaypoints_1"}));
  EXPECT_EQ(answer.foreign, 2u);
  EXPECT_FALSE(answer.root);
  // Comparing the dumped text pins the key order and the compact form. The path is pasted in
  // unescaped, so this holds for a home path without characters that JSON escapes.
  EXPECT_EQ(to_json(answer).dump(), R"({"dir":")" + game.string() +
                                        R"(","entries":["config","mods","Options.txt","xaerowaypoints_1"],"foreign":2,"root":false})");

  auto missing = describe_reset_of(home.root() / "not-yet");
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.foreign, 0u);
}

TEST(DescribeReset, AnswersForTheConfiguredGameFolder) {
  test::TempHome home;
  const fs::path game = home.root() / "custom";
  test::write_text(game / "saves" / "w", "x");
  UserConfig config = load_user_config();
  config.game_dir = game;
  // The command takes no folder argument, so the setting has to be saved before the call.
  ASSERT_TRUE(save_user_config(config));
  auto answer = test::call_command("describe_reset");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path dir = resolve_game_dir(load_user_config());
  EXPECT_EQ((*answer)["dir"], json(dir.string()));
  EXPECT_EQ((*answer)["entries"], json(describe_reset_of(dir).entries));
}

TEST(DescribeReset, RootRule) {
  struct Case {
    const char* path;
    bool root;
  };
  // A single relative name counts as a root with or without a trailing slash, but "/games" does
  // not.
  for (const Case& c : {Case{"", true}, Case{"/", true}, Case{"games", true}, Case{"games/", true},
                        Case{"/games", false}, Case{"/games/tarvelin", false}, Case{"a/b", false}}) {
    EXPECT_EQ(minecraft::is_drive_root(c.path), c.root) << '"' << c.path << '"';
  }
}

TEST(NameSort, ComparesLowerCaseFormsAndKeepsTiesInOrder) {
  // "Mods" and "mods" compare equal and stay in input order, so the sort has to be stable. "Ärger"
  // comes last because its first UTF-8 byte is above the ASCII letters.
  std::vector<std::string> names{"Mods", "config", "mods", "CONFIG", "Ärger", "a", "ab", "B"};
  minecraft::sort_names_case_insensitive(names);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "B", "config", "CONFIG", "Mods", "mods", "Ärger"}));
}

TEST(WhitelistStatus, IsUnknownBeforeAnythingIsPublished) {
  auto answer = test::call_command("whitelist_status");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (json{{"state", "unknown"}, {"reason", ""}, {"generated", 0}, {"expires", 0}, {"nicknames", 0}, {"packs", 0}}));
}

}  // namespace
}  // namespace tarvelin
