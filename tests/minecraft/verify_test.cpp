/*
 * Checks verify_game_files on its own and then through the force_verify_integrity command. Nearly
 * all tests call publish() to offer a build on the service double and then install() to put it
 * into the game folder, in that order. They damage the folder, run the verification and compare
 * the report with the files, the requests and the statuses shown. The command tests also watch two
 * process-wide values: FILE_CHECK_BUSY, the claim held during a check, and GAME_PID, the running
 * game.
 */
#include "minecraft/verify.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "core/clock.hpp"
#include "core/json_record.hpp"
#include "launcher/uitext.hpp"
#include "launcher/launch_status.hpp"
#include "minecraft/game_build.hpp"
#include "minecraft/hash_cache.hpp"
#include "support/command_call.hpp"
#include "support/java_archive.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using test::Reply;
namespace hosts = test::hosts;

// Looked up by key, so that the expected statuses follow the default texts instead of repeating
// them.
const std::string kHashing(ui_text_default("launch.verify_hashes"));
const std::string kLibraries(ui_text_default("launch.verify_libraries"));

// For lists whose order a test does not want to depend on, such as the removed files.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool has(const std::vector<std::string>& all, std::string_view one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// The same content length and modification time as before: only reading the file shows it.
void corrupt_in_place(const fs::path& file) {
  auto when = fs::last_write_time(file);
  std::string text = test::read_text(file);
  std::string changed = text;
  // Picks Y when the first byte is already X, so the content differs whatever it was. The file
  // must not be empty, since there would be no byte to change.
  changed[0] = changed[0] == 'X' ? 'Y' : 'X';
  test::write_text(file, changed);
  // Writing moved the modification time, so it is put back last; the other order would give the
  // change away to a check that looks at size and time.
  fs::last_write_time(file, when);
}

class Verify : public test::GameBuildTest {};

TEST(VerifyReportRecord, WritesItsMembersInOrder) {
  // The values follow the declaration order of the members: checked, restored, removed, archives,
  // java_reinstall. The expected JSON must keep that order, with the empty list written as [].
  VerifyReport report{62, {"mods/a.jar"}, {"mods/b.jar", "config/c"}, {}, true};
  EXPECT_EQ(json::to_string(report),
            R"({"checked":62,"restored":["mods/a.jar"],"removed":["mods/b.jar","config/c"],"archives":[],"java_reinstall":true})");
}

TEST_F(Verify, IntactFolderFindsNothingRunsNoSyncAndHashesEveryBuildFile) {
  publish();
  install();
  // Whatever the caller showed before, the verification starts at 20.
  LaunchStatus caller;
  caller.status = "Запуск...";
  caller.progress = 80;
  emit_launch_status(caller);

  auto report = verify_game_files(game, index);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (VerifyReport{index.files.size(), {}, {}, {}, false}));
  EXPECT_EQ(report->checked, 50u) << "48 files, options.txt and the version manifest";
  EXPECT_TRUE(world.svc.requests().empty());
  // The progress goes back from 80 to 20. A sync would have put its own statuses between 20 and
  // 95.
  EXPECT_EQ(port->shown(), (std::vector<std::string>{"Запуск...@80", kHashing + "@20", kLibraries + "@95"}))
      << "no sync statuses: the sync did not run";
  HashCache cache = load_hash_cache(game);
  // With 50 files in the index this makes 49 entries; options.txt, the protected one, is left out.
  EXPECT_EQ(cache.entries.size(), index.files.size() - 1) << "every file but the protected one";
  EXPECT_FALSE(cache.entries.contains("options.txt"));
}

TEST_F(Verify, ListsWhatDiffersBeforeRepairingEvenWhereTheStoredCacheSaysIntact) {
  publish();
  install();
  ASSERT_TRUE(sync_game_files(game, index));  // the stored cache now vouches for every file
  world.svc.clear_log();
  // Size and time stay as the cache recorded them, so the sync below makes no request although the
  // content is wrong. That sets up the difference: the verification has to read the file itself.
  corrupt_in_place(game / "mods/m1.jar");
  ASSERT_TRUE(sync_game_files(game, index));
  ASSERT_TRUE(world.svc.requests().empty()) << "an ordinary sync trusts the cache";

  test::write_text(game / "options.txt", "fov:110\n");        // the player's own settings
  // Needs a file system that tells case apart: there M2.jar is a stray beside m2.jar and gets
  // removed, elsewhere this line would overwrite the build's own file.
  test::write_text(game / "mods/M2.jar", "same name, other case");
  test::write_text(game / "mods/half.jar.tmp", "left over");
  // The recorded archive state still lists pack.zip as extracted, so only a look at the folder
  // itself shows that the content is gone.
  fs::remove_all(game / "kubejs/assets");
  fs::create_directories(game / "kubejs/assets");            // there, but empty

  auto report = verify_game_files(game, index);
  ASSERT_TRUE(report) << report.error();
  // The archive is reported in its own list and not among the restored files.
  EXPECT_EQ(report->restored, std::vector<std::string>{"mods/m1.jar"});
  EXPECT_EQ(sorted(report->removed), (std::vector<std::string>{"mods/M2.jar", "mods/half.jar.tmp"}));
  EXPECT_EQ(report->archives, std::vector<std::string>{"pack.zip"});
  EXPECT_FALSE(report->java_reinstall);
  EXPECT_EQ(build_requests(), (std::vector<std::string>{"/pack/mods/m1.jar", "/pack/pack.zip"}));
  EXPECT_EQ(test::read_text(game / "options.txt"), "fov:110\n") << "never overwritten";
  EXPECT_FALSE(fs::exists(game / "mods/M2.jar"));
  EXPECT_FALSE(fs::exists(game / "mods/half.jar.tmp"));
  // The entry is back after the repair, so a later sync does not extract the archive again.
  EXPECT_EQ(load_archive_state(game).count("pack.zip"), 1u);
  // The player's version becomes the expected body, because expect_build_in_place would otherwise
  // look for the build's own options.txt.
  bodies["options.txt"] = "fov:110\n";
  expect_build_in_place();

  // Missing, the protected file is installed again.
  fs::remove(game / "options.txt");
  // Everything else was repaired by the previous run, so the protected file is the single entry
  // here. It comes back with the build's content, not the player's lost fov:110.
  report = verify_game_files(game, index);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (VerifyReport{50, {"options.txt"}, {}, {}, false}));
  EXPECT_EQ(test::read_text(game / "options.txt"), "fov:70\n");
}

TEST_F(Verify, ArchiveStateLosesOnlyArchivesWhoseFolderIsGoneOrEmpty) {
  publish();
  install();
  // Kept to show that extracting the same archive again records the same value, and that the cases
  // without an extraction leave it alone.
  std::string recorded = load_archive_state(game).at("pack.zip");
  struct Case {
    const char* what;
    std::function<void()> change;
    bool extracted_again;
  };
  // The cases share one folder and run in order: the second one's repair restores kubejs/assets
  // before the third empties it again. In the third, a single foreign file is enough to count as
  // not empty, so the archive is not fetched although its own readme.txt is missing. The test is
  // for emptiness, not for content.
  const Case cases[] = {
      {"folder intact", [] {}, false},
      {"folder missing", [&] { fs::remove_all(game / "kubejs/assets"); }, true},
      {"folder holds only a stranger", [&] { fs::remove_all(game / "kubejs/assets"); test::write_text(game / "kubejs/assets/x", "x"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    world.svc.clear_log();
    auto report = verify_game_files(game, index);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->archives, c.extracted_again ? std::vector<std::string>{"pack.zip"} : std::vector<std::string>{});
    EXPECT_EQ(world.svc.count(hosts::download, "/pack/pack.zip"), c.extracted_again ? 1u : 0u);
    EXPECT_EQ(load_archive_state(game).at("pack.zip"), recorded);
    if (c.extracted_again) {
      EXPECT_EQ(test::read_text(game / "kubejs/assets/readme.txt"), "from the pack");
    }
  }
}

// With the game folder itself managed, a ".tmp" file goes even inside the player's own saves.
TEST_F(Verify, LeftoverTmpFileGoesEvenWhereThePathIsThePlayers) {
  publish();
  // This puts the saves under management too. install() is not called, so each file of the index
  // is missing and has to be restored, and without archives the report holds files only.
  index.managed_dirs = {"."};
  index.archives.clear();
  test::write_text(game / "saves/world/level.dat", "the player's world");
  test::write_text(game / "saves/world/level.dat.tmp", "half written");
  auto report = verify_game_files(game, index);
  ASSERT_TRUE(report) << report.error();
  // level.dat is not in the index either, but it belongs to the player and stays; the .tmp ending
  // alone decides that its neighbour goes.
  EXPECT_EQ(report->removed, std::vector<std::string>{"saves/world/level.dat.tmp"});
  EXPECT_EQ(report->restored.size(), index.files.size()) << "the empty folder lacked every file";
  EXPECT_FALSE(fs::exists(game / "saves/world/level.dat.tmp"));
  EXPECT_EQ(test::read_text(game / "saves/world/level.dat"), "the player's world");
}

TEST_F(Verify, JavaFolderThatDoesNotValidateIsRemoved) {
  publish();
  install();
  const fs::path java_dir = game / "runtime" / "jre-21";
  // Builds a small runtime folder: a java file with the execute permission set and a release file
  // naming the version. The empty fake_vendor file is all that separates the refused runtime from
  // the accepted one.
  auto put_runtime = [&](bool other_vendor) {
    fs::create_directories(java_dir / "bin");
    test::write_text(java_dir / "bin/java", test::fake_java_bytes());
    fs::permissions(java_dir / "bin/java", fs::perms::owner_all);
    test::write_text(java_dir / "release", "JAVA_VERSION=\"21.0.11\"");
    if (other_vendor) test::write_text(java_dir / "fake_vendor", "");
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    bool reinstall;
  };
  // A missing folder asks for no reinstall; the flag is set when something is there and does not
  // validate, be it an empty folder, a foreign runtime or a plain file under that name.
  const Case cases[] = {
      {"missing", [] {}, false},
      {"the expected runtime", [&] { put_runtime(false); }, false},
      {"empty folder", [&] { fs::create_directories(java_dir); }, true},
      {"another vendor's runtime", [&] { put_runtime(true); }, true},
      {"a file in its place", [&] { test::write_text(java_dir, "not a runtime"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from nothing, since the accepted runtime of an earlier case would otherwise
    // still be there.
    fs::remove_all(java_dir);
    c.make();
    // Has to be read before the verification, which may delete the folder. Afterwards the folder
    // exists only if it did before and no reinstall was asked for: false for the missing one, true
    // for the expected runtime, false for the other three.
    bool existed = fs::exists(java_dir);
    auto report = verify_game_files(game, index);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->java_reinstall, c.reinstall);
    EXPECT_EQ(fs::exists(java_dir), existed && !c.reinstall);
  }
  EXPECT_TRUE(world.svc.requests().empty()) << "the runtime is installed by the next launch, not here";
}

TEST_F(Verify, MissingLibrariesAreFetchedAndTheirFailureEndsTheVerification) {
  publish();
  install();
  fs::remove(game / "libraries" / kLibrary);
  auto report = verify_game_files(game, index);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(test::read_text(game / "libraries" / kLibrary), kLibraryBody);
  // The library download reports its own progress of 60 after the verification has shown 95, so
  // the value goes back here.
  EXPECT_EQ(port->shown(), (std::vector<std::string>{kHashing + "@20", kLibraries + "@95",
                                                     "Скачивание библиотеки: lib-1.0.jar@60"}));

  fs::remove(game / "libraries" / kLibrary);
  // Replaces the route that just served the library, so the same gap now leads to an error,
  // prefixed to show which step failed.
  world.svc.on(hosts::download, "GET", cat("/lib/", kLibrary), Reply::status_only(404));
  auto failed = verify_game_files(game, index);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), cat("библиотеки не докачаны: HTTP 404 Not Found для ",
                                world.svc.launcher_url(hosts::download, cat("/lib/", kLibrary))));
}

TEST_F(Verify, SyncErrorEndsTheVerification) {
  publish();
  install();
  fs::remove(game / "mods/m1.jar");
  world.svc.on(hosts::download, "GET", "/pack/mods/m1.jar", Reply::status_only(404));
  // The retries wait on the launcher's clock; with a manual one the pauses between attempts take
  // no real time.
  ScopedClock no_pauses(std::make_shared<ManualClock>());
  auto report = verify_game_files(game, index);
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().starts_with("mods/m1.jar: ")) << report.error();
  // The libraries step follows the sync, so its status must not appear once the sync has failed.
  EXPECT_FALSE(has(port->shown(), kLibraries + "@95"));
}

// The command, as the page calls it, against the published build.
TEST_F(Verify, CommandRepairsExactlyWhatChangedAndAnswersTheReport) {
  publish();
  install();

  auto intact = test::call_command_waiting("force_verify_integrity");
  ASSERT_TRUE(intact) << intact.error();
  EXPECT_EQ(*intact, json::to_ordered_nlohmann_as(VerifyReport{50, {}, {}, {}, false}));
  EXPECT_TRUE(build_requests().empty()) << "an intact folder downloads nothing";
  // The command fetches the index even when nothing is damaged; build_requests() covers the
  // build's files and does not count it.
  EXPECT_EQ(world.svc.count(hosts::download, kIndexPath), 1u) << "only the index was asked for";

  // Without this the requests of the first run would mix with those of the repair.
  world.svc.clear_log();
  fs::remove(game / "mods/m1.jar");
  fs::remove(game / "config/c3.toml");
  // Covers the second way a file can need restoring: m1.jar and c3.toml are missing, while this
  // one is present with wrong content. Both kinds end up in the same list.
  test::write_text(game / "mods/m2.jar", "damaged");
  test::write_text(game / "mods/stale.jar", "no longer in the build");
  auto repaired = test::call_command_waiting("force_verify_integrity");
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(*repaired, json::to_ordered_nlohmann_as(VerifyReport{
                           50, {"config/c3.toml", "mods/m1.jar", "mods/m2.jar"}, {"mods/stale.jar"}, {}, false}));
  EXPECT_EQ(build_requests(),
            (std::vector<std::string>{"/pack/config/c3.toml", "/pack/mods/m1.jar", "/pack/mods/m2.jar"}));
  EXPECT_FALSE(fs::exists(game / "mods/stale.jar"));
  expect_build_in_place();
  EXPECT_FALSE(FILE_CHECK_BUSY.load()) << "the claim ends with the command";
}

// A file server that answers nothing keeps the command no longer than its attempts' stall
// limits; the claim ends with it.
TEST_F(Verify, CommandEndsOnAStalledFileServerAndReleasesTheClaim) {
  publish();
  install();
  // Shortens the stall limit to two seconds, so that a server that never finishes its answer is
  // given up quickly.
  world.write_settings([](nlohmann::ordered_json& s) { s["transfer_stall_secs"] = 2; });
  fs::remove(game / "mods/m1.jar");
  world.svc.on(hosts::download, "GET", "/pack/mods/m1.jar", Reply::bytes("x").hang());
  ScopedClock no_pauses(std::make_shared<ManualClock>());
  // Real time is measured on purpose: the manual clock removes the pauses between attempts, but
  // the stall limit of a hanging transfer still runs in real seconds. Three attempts of two
  // seconds make about six, so the limit of 40 leaves room for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  auto failed = test::call_command_waiting("force_verify_integrity");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("mods/m1.jar: ")) << failed.error();
  EXPECT_NE(failed.error().find("operation timed out"), std::string::npos) << failed.error();
  EXPECT_LT(took, std::chrono::seconds(40)) << "three attempts of about two seconds each";
  EXPECT_FALSE(FILE_CHECK_BUSY.load()) << "the claim ends with the command";
}

TEST_F(Verify, CommandRefusesWhileTheGameRunsAndForgetsAnEndedGame) {
  publish();
  install();
  test::write_text(game / "mods/stale.jar", "left alone while the game runs");
  // A real process, so that the recorded id belongs to something alive; its 30 seconds outlast the
  // refused call.
  test::ChildProcess running_game(test::sleep_command(30));
  GAME_PID = static_cast<std::uint32_t>(running_game.pid());

  auto refused = test::call_command_waiting("force_verify_integrity");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ui_text_default("verify.game_running"));
  // The refusal comes before any effect: no index request, no status event and no deletion of the
  // stale file.
  EXPECT_TRUE(world.svc.requests().empty());
  EXPECT_TRUE(port->events().empty());
  EXPECT_TRUE(fs::exists(game / "mods/stale.jar"));
  EXPECT_EQ(GAME_PID.load(), static_cast<std::uint32_t>(running_game.pid()));

  running_game.kill();
  // Waiting matters as well as killing: until the child has been waited for, its process id still
  // exists and the game could pass for a running one.
  ASSERT_TRUE(running_game.wait(std::chrono::seconds(5)));
  auto ran = test::call_command_waiting("force_verify_integrity");
  ASSERT_TRUE(ran) << ran.error();
  // The command itself resets the id once it finds the process gone, and then carries on with the
  // check.
  EXPECT_EQ(GAME_PID.load(), 0u);
  EXPECT_EQ((*ran)["removed"], nlohmann::ordered_json::array({"mods/stale.jar"}));
  EXPECT_FALSE(fs::exists(game / "mods/stale.jar"));
}

TEST_F(Verify, CommandNeedsAFreshIndex) {
  publish();
  install();
  ASSERT_TRUE(fetch_index_online(game)) << "keeps a verified copy in the game folder";
  // With the routes gone the index cannot be fetched. The copy stored just above would be usable,
  // so the refusal shows that the command does not fall back to it.
  world.svc.clear_routes();
  world.svc.clear_log();
  auto refused = test::call_command_waiting("force_verify_integrity");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ui_text("verify.no_index"));
  EXPECT_TRUE(build_requests().empty());
}

}  // namespace
}  // namespace tarvelin::minecraft
