// The folder opener's allow-list and containment over a real game folder.
#include "main/open_folder.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "launcher/uitext_defaults.hpp"
#include "main/command_bodies.hpp"
#include "main/command_table.hpp"
#include "main/game_dir_source.hpp"
#include "platform/opener.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

const std::string_view kMissing = ui_text_default("folder.missing");

// A game folder in a temporary home, named to the opener for the test's lifetime.
struct GameFolder {
  // Member order matters: home must exist before game is built from its root, and saved takes the
  // current source before the constructor body replaces it.
  test::TempHome home;
  fs::path game = home.root() / "Game";
  std::function<fs::path()> saved = game_dir_source();
  GameFolder() {
    fs::create_directories(game);
    // The lambda reads game through this, so the source is valid only while this object lives. A
    // test that changes what is on disk at that path needs no new source.
    game_dir_source() = [this] { return game; };
  }
  // The destructor body runs before the members are destroyed, so the source is put back while
  // game still exists.
  ~GameFolder() { game_dir_source() = saved; }
};

TEST(OpenFolder, AllowListAndCleaning) {
  GameFolder g;
  for (const char* name : {"mods", "logs", "saves", "schematics", "shaderpacks", "screenshots", "crash-reports",
                           "resourcepacks", "resourcepacks-quarantine"})
    fs::create_directories(g.game / name);
  // The folder really exists, so refusing "mods/sub" below can't be put down to a missing
  // directory.
  fs::create_directories(g.game / "mods" / "sub");
  fs::create_directories(g.game / "Mods2");
  // The opener is expected to get resolved paths. Without canonical the comparison would fail
  // wherever the temporary directory itself lies behind a link.
  const fs::path real = fs::canonical(g.game);
  struct Case {
    std::string folder;
    std::string opened;   // empty: refused with the answer below
    std::string answer;
  };
  // Outer blanks and slashes of both kinds are dropped before the name is matched: the third entry
  // is blank, backslash, slash, mods, backslash, blank, and opens mods. "/" comes down to nothing
  // and so means the game folder itself. Matching is case-sensitive, so "Mods" is refused.
  const Case cases[] = {
      {"", real.string(), ""},
      {"/", real.string(), ""},
      {" \\/mods\\ ", (real / "mods").string(), ""},
      {"\u00A0saves\u2003", (real / "saves").string(), ""},   // Unicode blanks are trimmed
      {"resourcepacks-quarantine", (real / "resourcepacks-quarantine").string(), ""},
      {"Mods", "", std::string(kFolderRefused)},
      {"mods/sub", "", std::string(kFolderRefused)},
      {"../x", "", std::string(kFolderRefused)},
      {"mods/..", "", std::string(kFolderRefused)},
      {"..", "", std::string(kFolderRefused)},
      {"/etc", "", std::string(kFolderRefused)},
      {"mods\\..\\..", "", std::string(kFolderRefused)},
      {"options.txt", "", std::string(kFolderRefused)},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case, so calls() holds only what this case opened.
    platform::ScopedOpenerRecorder opener;
    auto answer = open_folder(c.folder);
    if (c.opened.empty()) {
      ASSERT_FALSE(answer) << c.folder;
      EXPECT_EQ(answer.error(), c.answer) << c.folder;
      // A refusal has to come before the opener is reached, not just be reported afterwards.
      EXPECT_TRUE(opener.calls().empty()) << c.folder;
    } else {
      EXPECT_TRUE(answer) << c.folder << ": " << (answer ? "" : answer.error());
      EXPECT_EQ(opener.calls(), std::vector<std::string>{c.opened}) << c.folder;
    }
  }
}

TEST(OpenFolder, ResolvedPlacesMustStayInsideAndBeFolders) {
  GameFolder g;
  const fs::path outside = g.home.root() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, g.game / "mods");                 // a link out of the game folder
  std::ofstream(g.game / "saves") << "not a folder";                      // a plain file
  // A plain text comparison would take ".../Game-other" for something inside ".../Game", so the
  // screenshots case passes only if containment respects whole path components.
  fs::create_directories(g.home.root() / "Game-other");                    // shares the name's prefix
  fs::create_directory_symlink(g.home.root() / "Game-other", g.game / "screenshots");
  fs::create_directories(g.game / "real-logs");
  fs::create_directory_symlink(g.game / "real-logs", g.game / "logs");    // a link that stays inside
  struct Case {
    std::string folder;
    std::string answer;  // empty: opened
  };
  // shaderpacks is an allowed name that was never created, so it gets the missing text, while
  // saves exists as a file and is refused.
  const Case cases[] = {
      {"mods", std::string(kFolderRefused)},
      {"saves", std::string(kFolderRefused)},
      {"screenshots", std::string(kFolderRefused)},
      {"shaderpacks", std::string(kMissing)},
      {"logs", ""},
  };
  for (const auto& c : cases) {
    platform::ScopedOpenerRecorder opener;
    auto answer = open_folder(c.folder);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer) << c.folder;
      // The path opened is the link's target. real-logs is not itself an allowed name: the list
      // applies to the name asked for, containment to where it leads.
      EXPECT_EQ(opener.calls(), std::vector<std::string>{fs::canonical(g.game / "real-logs").string()});
    } else {
      ASSERT_FALSE(answer) << c.folder;
      EXPECT_EQ(answer.error(), c.answer) << c.folder;
      EXPECT_TRUE(opener.calls().empty());
    }
  }
}

TEST(OpenFolder, GameFolderThatIsALinkStillContainsItsFolders) {
  GameFolder g;
  const fs::path target = g.home.root() / "elsewhere";
  fs::create_directories(target / "mods");
  // remove deletes a directory only when it is empty, which the fresh game folder is; the link
  // can't be created while that name is taken.
  fs::remove(g.game);
  fs::create_directory_symlink(target, g.game);
  platform::ScopedOpenerRecorder opener;
  EXPECT_TRUE(open_folder("mods"));
  // Both sides must be resolved before they are compared: elsewhere/mods lies inside the resolved
  // game folder but outside the unresolved path Game.
  EXPECT_EQ(opener.calls(), std::vector<std::string>{fs::canonical(target / "mods").string()});
}

TEST(OpenFolder, NoGameFolderYet) {
  GameFolder g;
  // The source still names this path, so the opener meets a configured folder that isn't on disk.
  fs::remove(g.game);
  for (const char* name : {"", "mods"}) {
    platform::ScopedOpenerRecorder opener;
    auto answer = open_folder(name);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kMissing);
  }
}

TEST(OpenFolder, OpenerFailureIsAnswered) {
  GameFolder g;
  // The recorder is given a failure to answer with, and its text must reach the caller unchanged.
  platform::ScopedOpenerRecorder opener(fail("xdg-open not found"));
  auto answer = open_folder("");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "xdg-open not found");
}

TEST(OpenFolder, CommandReadsItsTextArgument) {
  GameFolder g;
  // The bodies have to be installed before command_body looks one up.
  install_command_bodies();
  platform::ScopedOpenerRecorder opener;
  auto body = command_body("open_folder");
  nlohmann::json args = {{"folder", ""}};
  auto answer = body(CommandArgs("open_folder", args));
  ASSERT_TRUE(answer) << answer.error();
  // Success carries no data, so the command answers with JSON null.
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(opener.calls().size(), 1u);
}

}  // namespace
}  // namespace tarvelin
