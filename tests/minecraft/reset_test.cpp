/*
 * Checks the folder reset from the listing of names to the finished reinstall: what gets deleted,
 * what stays and which text comes back. The fixture tests call publish() first and, where a filled
 * folder is needed, install() next; then they plant extra files and run the reset directly or
 * through its command. The command tests also look at process-wide state, the busy flag and the
 * game's process id.
 */
#include "minecraft/reset.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "launcher/uitext.hpp"
#include "main/reset_description.hpp"
#include "minecraft/game_build.hpp"
#include "minecraft/migrate.hpp"
#include "minecraft/name_sort.hpp"
#include "support/command_call.hpp"
#include "support/log_lines.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
namespace hosts = test::hosts;

const std::string kDone(ui_text_default("reset.done"));

// Expected answer when foreign entries stay behind. The count covers top-level entries, not files.
std::string done_kept(int count) {
  return ui_text_fmt("reset.done_kept", {{"count", std::to_string(count)}});
}

class Reset : public test::GameBuildTest {};

// Ten entries go in, nine written and one linked: seven are the game's and three are foreign
// (notes.txt, My Builds, mods_backup). A game name as a mere prefix is not enough, as mods_backup
// shows, while xaerowaypoints_7 is accepted with its suffix.
TEST(ResetListing, GameOwnedNamesInCaseInsensitiveOrderAndTheRestCounted) {
  test::TempHome home;
  const fs::path game = home.root() / "game";
  for (const char* name : {"mods/a.jar", "Config/x", "LOGS/latest.log", "options.txt", "xaerowaypoints_7/w",
                           ".v3_hash_cache.json", "notes.txt", "My Builds/b", "mods_backup/old.jar"})
    test::write_text(game / name, "x");
  // fs::exists follows links and answers false here, so a listing filtered by it would lose this
  // name.
  fs::create_symlink(home.root() / "nowhere", game / "versions");  // a dangling link still has a name
  ResetListing listing = reset_listing(game);
  EXPECT_EQ(listing.names, (std::vector<std::string>{".v3_hash_cache.json", "Config", "LOGS", "mods", "options.txt",
                                                     "versions", "xaerowaypoints_7"}));
  EXPECT_EQ(listing.foreign, 3u);

  // The preview answers the same listing.
  ResetDescription description = describe_reset_of(game);
  EXPECT_EQ(description.entries, listing.names);
  EXPECT_EQ(description.foreign, listing.foreign);

  // A missing folder gives an empty listing rather than an error, in line with the reset of a
  // folder that does not exist yet.
  ResetListing missing = reset_listing(home.root() / "not-yet");
  EXPECT_TRUE(missing.names.empty());
  EXPECT_EQ(missing.foreign, 0u);
}

TEST(ResetListing, SortOrderOfTheNames) {
  // Plain byte order would put both capitalised names first. Ignoring case, "config" precedes
  // "CONFIG2" and "Mods" precedes "mods_backup", since a shorter name comes before its extension.
  std::vector<std::string> names{"Mods", "config", "mods_backup", "CONFIG2"};
  sort_names_case_insensitive(names);
  EXPECT_EQ(names, (std::vector<std::string>{"config", "CONFIG2", "Mods", "mods_backup"}));
}

TEST_F(Reset, FolderOfGameEntriesOnlyIsDeletedAndInstalledAgain) {
  publish();
  install();
  test::write_text(game / "mods/extra.jar", "a mod the build does not have");
  test::write_text(game / "saves/world/level.dat", "x");
  test::write_text(game / "logs/latest.log", "x");
  test::write_text(game / "options.txt", "fov:110\n");
  test::LogLines logs("Tarvelin");

  auto done = reset_game_folder(game);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, kDone);
  EXPECT_FALSE(fs::exists(game / "mods/extra.jar"));
  EXPECT_FALSE(fs::exists(game / "saves"));
  EXPECT_FALSE(fs::exists(game / "logs"));
  EXPECT_FALSE(fs::exists(game / "libraries")) << "the launch fetches the libraries";
  // A sync alone leaves an existing options.txt as it is, so the default can only return because
  // the file was deleted first.
  EXPECT_EQ(test::read_text(game / "options.txt"), "fov:70\n") << "the build's default again";
  for (auto& [key, body] : bodies) EXPECT_EQ(test::read_text(game / key), body) << key;
  // This file comes out of an archive. The record of unpacked archives has to go with the folder,
  // or the archive would count as done and kubejs would stay missing.
  EXPECT_EQ(test::read_text(game / "kubejs/assets/readme.txt"), "from the pack");
  EXPECT_TRUE(is_migrated(game));
  log::flush(2s);
  // mods, config, options.txt, versions, kubejs, saves, logs, libraries, and the state files
  // .v3_archives.json, .v3_hash_cache.json and .v3_index_signed.json.
  auto infos = logs.at(log::Level::Info);
  // Eleven is seven folders, options.txt and the three state files; the files inside a folder are
  // not counted separately.
  EXPECT_NE(std::find(infos.begin(), infos.end(), "[RESET] Удалено записей игры: 11, чужого не тронуто: 0"), infos.end())
      << testing::PrintToString(infos);
}

TEST_F(Reset, ForeignEntriesStayUntouched) {
  publish();
  install();
  test::write_text(game / "My Builds/castle.schem", "the player's");
  test::write_text(game / "notes.txt", "the player's");
  // Lies beside the game folder, so deleting or unpacking through a link would show up here.
  const fs::path outside = world.home.root() / "outside";
  test::write_text(outside / "keep.txt", "not ours");
  fs::create_directory_symlink(outside, game / "Linked");
  // A game-owned name that is a link: the link goes, what it points at stays.
  fs::remove_all(game / "kubejs");
  // The installed folder had to be removed first, because a link cannot be created over an
  // existing path.
  fs::create_directory_symlink(outside, game / "kubejs");

  auto done = reset_game_folder(game);
  ASSERT_TRUE(done) << done.error();
  // My Builds, notes.txt and Linked make three. The kubejs link has a game-owned name and is not
  // among them.
  EXPECT_EQ(*done, done_kept(3));
  EXPECT_EQ(test::read_text(game / "My Builds/castle.schem"), "the player's");
  EXPECT_EQ(test::read_text(game / "notes.txt"), "the player's");
  EXPECT_TRUE(fs::is_symlink(game / "Linked"));
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "not ours");
  EXPECT_FALSE(fs::is_symlink(game / "kubejs"));
  EXPECT_EQ(test::read_text(game / "kubejs/assets/readme.txt"), "from the pack");
  EXPECT_FALSE(fs::exists(outside / "assets")) << "nothing was unpacked through the old link";
}

TEST_F(Reset, DriveRootIsRefusedBeforeAnyRequest) {
  publish();
  // A bare relative name is refused just like the real root, and the message repeats the path as
  // it was given.
  for (const char* dir : {"/", "games"}) {
    SCOPED_TRACE(dir);
    auto refused = reset_game_folder(dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), cat("Папка игры указана как корень диска (", dir,
                                   "). Сброс отменён: в корне лежат и чужие файлы. Выберите отдельную папку в "
                                   "настройках и повторите."));
  }
  EXPECT_TRUE(world.svc.requests().empty());
}

TEST_F(Reset, WithoutAFreshIndexNothingIsDeleted) {
  publish();
  install();
  // The reset must not fall back on this copy: deleting on the strength of a stored index could
  // leave a folder that cannot be filled again.
  ASSERT_TRUE(fetch_index_online(game)) << "keeps a verified copy in the game folder";
  world.svc.clear_routes();
  test::write_text(game / "mods/extra.jar", "stays");
  auto refused = reset_game_folder(game);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ui_text("verify.no_index"));
  EXPECT_EQ(test::read_text(game / "mods/extra.jar"), "stays");
  for (auto& [key, body] : bodies) EXPECT_EQ(test::read_text(game / key), body) << key;
}

TEST_F(Reset, FolderThatDoesNotExistYetIsCreatedAndInstalled) {
  publish();
  // The parent folders are missing too, so the reset has to create the whole path.
  const fs::path fresh = world.home.root() / "new" / "place" / "game";
  auto done = reset_game_folder(fresh);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, kDone);
  for (auto& [key, body] : bodies) EXPECT_EQ(test::read_text(fresh / key), body) << key;
  EXPECT_TRUE(is_migrated(fresh));
}

TEST_F(Reset, SyncErrorIsTheAnswer) {
  publish();
  // Set after publish(), so that this one file fails while the rest of the pack stays available.
  world.svc.on(hosts::download, "GET", "/pack/mods/m1.jar", Reply::status_only(404));
  ScopedClock no_pauses(std::make_shared<ManualClock>());
  auto failed = reset_game_folder(game);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("mods/m1.jar: ")) << failed.error();
  // The folder was never installed in this test, so a mark found here could only come from the
  // failed reset.
  EXPECT_FALSE(is_migrated(game));
}

TEST_F(Reset, CommandKeepsAForeignFileAndAnswersTheDoneText) {
  publish();
  install();
  test::write_text(game / "notes.txt", "the player's");
  test::write_text(game / "mods/extra.jar", "goes");
  auto done = test::call_command_waiting("reset_game_data");
  ASSERT_TRUE(done) << done.error();
  // The command wraps the same text as a JSON string.
  EXPECT_EQ(*done, nlohmann::ordered_json(done_kept(1)));
  EXPECT_EQ(test::read_text(game / "notes.txt"), "the player's");
  EXPECT_FALSE(fs::exists(game / "mods/extra.jar"));
  for (auto& [key, body] : bodies) EXPECT_EQ(test::read_text(game / key), body) << key;
  EXPECT_FALSE(FILE_CHECK_BUSY.load()) << "the claim ends with the command";
}

TEST_F(Reset, CommandRefusesWhileTheGameRunsAndForgetsAnEndedGame) {
  publish();
  install();
  test::write_text(game / "mods/extra.jar", "stays while the game runs");
  test::ChildProcess running_game(test::sleep_command(30));
  // The id belongs to a real process that sleeps for 30 seconds, long enough to be alive when the
  // command looks.
  GAME_PID = static_cast<std::uint32_t>(running_game.pid());
  auto refused = test::call_command_waiting("reset_game_data");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ui_text_default("reset.game_running"));
  EXPECT_TRUE(world.svc.requests().empty());
  EXPECT_TRUE(fs::exists(game / "mods/extra.jar"));

  running_game.kill();
  // Waiting also reaps the child. A killed process that is not reaped keeps its id and could still
  // pass for a running game.
  ASSERT_TRUE(running_game.wait(std::chrono::seconds(5)));
  auto done = test::call_command_waiting("reset_game_data");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, nlohmann::ordered_json(kDone));
  // The id of an ended game is cleared, so it does not block later resets.
  EXPECT_EQ(GAME_PID.load(), 0u);
  EXPECT_FALSE(fs::exists(game / "mods/extra.jar"));
}

}  // namespace
}  // namespace tarvelin::minecraft
