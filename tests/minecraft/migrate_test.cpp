/*
 * Runs the v2 to v3 migration over small game folders and checks the files left behind, the status
 * events, the log lines and the hash counters. The Migration fixture installs a StatusPort as the
 * shell port, so statuses() returns what a run reported since the last reading, while put and
 * indexed fill the folder and the index together. Counters passed in through the hooks tell files
 * that were hashed from those answered by the cache. Two tests go on to a second pass, a repeated
 * migration or verify_files, to show that it works from the hashes the first one saved.
 */
#include "minecraft/migrate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/runtime.hpp"
#include "launcher/uitext_defaults.hpp"
#include "main/shell_port.hpp"
#include "minecraft/hash_cache.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Statuses = std::vector<std::pair<std::string, int>>;

// The "launch-status" events as (text, progress).
class StatusPort : public test::EventLog {
 public:
  // The statuses sent since the last call.
  Statuses statuses() {
    Statuses out;
    for (auto& e : payloads("launch-status")) out.emplace_back(e["status"].get<std::string>(), e["progress"].get<int>());
    clear();
    return out;
  }
};

// Each pair is a status text and its progress value, rising from 40 at the start to 50 at the end.
// The Java status is sent only when there is something to remove, so runs without it jump from 40
// or 42 to 46.
const std::pair<std::string, int> kStart{std::string(ui_text_default("launch.migrate")), 40};
const std::pair<std::string, int> kJava{std::string(ui_text_default("launch.migrate_java")), 44};
const std::pair<std::string, int> kHashes{std::string(ui_text_default("launch.migrate_hashes")), 46};
const std::pair<std::string, int> kDone{std::string(ui_text_default("launch.migrate_done")), 50};
// Each archive gets a status of its own with the same progress of 42, so two archives report that
// value twice.
std::pair<std::string, int> unpacking(std::string_view name) {
  return {cat("Распаковка легаси-архива ", name, "..."), 42};
}

MigrationHooks counting(CheckCounters& counters) {
  MigrationHooks hooks;
  // The hooks hold only a pointer, so the counters must outlive the run that uses them.
  hooks.counters = &counters;
  return hooks;
}

class Migration : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path game = home.root() / "game";
  fs::path outside = home.root() / "outside";
  std::shared_ptr<StatusPort> port = std::make_shared<StatusPort>();
  IndexV3 index;

  void SetUp() override {
    fs::create_directories(game);
    fs::create_directories(outside);
    set_shell_port(port);
  }
  // Taking the port out again keeps later tests from sending their events to this one.
  void TearDown() override { set_shell_port(nullptr); }

  void put(std::string_view rel, std::string_view body = "x") { test::write_text(game / rel, body); }
  // A file of the index, with its true digest unless `listed` says otherwise.
  void indexed(std::string key, std::string body, std::optional<std::string> listed = std::nullopt) {
    std::string rel = key;
    // The file is created under the path with forward slashes while the index keeps the key as
    // given, so "config\\b.toml" is listed with a backslash but lies at config/b.toml.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    put(rel, body);
    // The size is that of the real body even when another digest is listed, so such an entry
    // differs from the disk in its digest alone.
    index.files[key] = {listed.value_or(digest::sha256_hex(body)), body.size()};
  }
};

TEST(MigrationMarker, NeedsMigrationFollowsMarkerThenFolders) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool migrated;
    bool needs;
  };
  // The marker counts only as a regular file and decides first. Without it, one folder named mods,
  // versions or assets is enough to need the migration; files by those names and the player's own
  // folders are not.
  const std::vector<Case> cases = {
      {"marker and mods", {"mods"}, {".v3_migrated"}, true, false},
      {"assets without marker", {"assets"}, {}, false, true},
      {"versions only", {"versions"}, {}, false, true},
      {"marker that is a folder", {".v3_migrated", "mods"}, {}, false, true},
      {"game names as files", {}, {"mods", "versions", "assets"}, false, false},
      {"empty folder", {}, {}, false, false},
      {"only the player's folders", {"saves", "logs"}, {}, false, false},
  };
  for (const auto& c : cases) {
    test::TempHome home;
    fs::path game = home.root() / "game";
    fs::create_directories(game);
    for (const auto& f : c.folders) fs::create_directories(game / f);
    for (const auto& f : c.files) test::write_text(game / f, "");
    EXPECT_EQ(is_migrated(game), c.migrated) << c.name;
    EXPECT_EQ(needs_migration(game), c.needs) << c.name;
  }
  test::TempHome home;
  EXPECT_FALSE(needs_migration(home.root() / "missing")) << "a folder that does not exist yet";
}

TEST(MigrationMarker, WritesVersionAndSecondsClampedBefore1970) {
  test::TempHome home;
  fs::path game = home.root();
  // The old text is longer than the new one, so a write that did not truncate would leave its tail
  // behind and fail the exact comparison.
  test::write_text(game / ".v3_migrated", "an older and much longer marker text\n\n\n");

  auto manual = std::make_shared<ManualClock>();
  auto now = std::chrono::duration_cast<std::chrono::seconds>(manual->wall_now().time_since_epoch()).count();
  {
    ScopedClock installed(manual);
    mark_migrated(game);
    EXPECT_EQ(test::read_text(game / ".v3_migrated"), cat("v3.0.0\nmigrated_at=", now, "\n"));
    // Going back by the current seconds plus 86400 puts the clock one day before 1970, at -86400,
    // which the marker records as 0.
    manual->advance(-std::chrono::seconds(now + 86400));
    mark_migrated(game);
  }
  EXPECT_EQ(test::read_text(game / ".v3_migrated"), "v3.0.0\nmigrated_at=0\n");
  EXPECT_TRUE(is_migrated(game));
  EXPECT_FALSE(needs_migration(game));

  mark_migrated(home.root() / "missing");  // dropped without a trace
  EXPECT_FALSE(fs::exists(home.root() / "missing"));
}

TEST(MigrationMarker, LegacyFileNames) {
  // The prefix ".tmp_" is enough on its own, while the Java archives must match in full, with or
  // without ".part". Case matters, and neither ".tmp" without the underscore nor a prefix later in
  // the name counts.
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {".tmp_", true},          {".tmp_abc", true},      {"java.zip", true},        {"java.tar.gz", true},
      {"java.zip.part", true},  {"java.tar.gz.part", true}, {".tmp", false},         {"Java.zip", false},
      {"JAVA.ZIP.PART", false}, {"x.tmp_abc", false},    {"java.zip.bak", false},   {"", false},
      {"java.tar", false},
  };
  for (auto [name, legacy] : cases) EXPECT_EQ(is_legacy_file(name), legacy) << name;
}

TEST(MoveModData, MovesOnlyAFolderToAFreeTarget) {
  test::TempHome home;
  fs::path root = home.root();
  test::LogLines logs{std::string(kMigrateTarget)};

  test::write_text(root / "old/data.txt", "mine");
  test::write_text(root / "taken/keep.txt", "theirs");
  EXPECT_FALSE(move_mod_data(root / "old", root / "taken")) << "existing target";
  EXPECT_EQ(test::read_text(root / "old/data.txt"), "mine");
  EXPECT_EQ(test::read_text(root / "taken/keep.txt"), "theirs");
  EXPECT_FALSE(fs::exists(root / "taken/data.txt"));

  fs::create_symlink(root / "nowhere", root / "dangling");
  // fs::exists follows links and would call this target free, so the check has to look at the link
  // itself.
  EXPECT_FALSE(move_mod_data(root / "old", root / "dangling")) << "a dangling link is something";
  test::write_text(root / "plain.txt", "file");
  EXPECT_FALSE(move_mod_data(root / "plain.txt", root / "moved_file")) << "source a file";
  EXPECT_FALSE(move_mod_data(root / "absent", root / "moved_absent")) << "source missing";
  EXPECT_FALSE(fs::exists(root / "moved_file"));
  // The refusals above are silent: a taken target or a source that is not a folder is an ordinary
  // outcome, not a failure.
  EXPECT_TRUE(logs.lines().empty());

  // The parents new and new/deep do not exist beforehand and are created by the move.
  ASSERT_TRUE(move_mod_data(root / "old", root / "new/deep/place"));
  EXPECT_FALSE(fs::exists(root / "old"));
  EXPECT_EQ(test::read_text(root / "new/deep/place/data.txt"), "mine");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{cat("INFO Tarvelin::minecraft::migrate: Перенос данных мода: ",
                                                         (root / "old").string(), " -> ",
                                                         (root / "new/deep/place").string())});

  // A target below a file can be neither created nor renamed to.
  fs::create_directories(root / "second");
  EXPECT_FALSE(move_mod_data(root / "second", root / "plain.txt/inside"));
  EXPECT_TRUE(fs::is_directory(root / "second"));
  // A move that was attempted and failed leaves a warning, unlike a refusal, and the source folder
  // is still in place.
  ASSERT_EQ(logs.lines().size(), 2u);
  EXPECT_EQ(logs.lines()[1], cat("WARN Tarvelin::minecraft::migrate: Не удалось перенести ", (root / "second").string(),
                                 ": Not a directory (os error 20)"));
}

// A v2 folder with both kinds of legacy archive and the earlier Java: every status in order,
// the good archive unpacked and gone, the damaged one logged and gone, the Java folder gone.
// A second run over the result finds nothing to unpack or delete and hashes nothing again.
TEST_F(Migration, StatusesArchivesAndJavaThenAHarmlessRepeat) {
  test::write_zip(game / "client-config.zip", {{"config/client.toml", "fov = 90"}});
  put("mods.zip", "this is not a zip archive");
  put(".tmp_download", "half a file");
  put("runtime/java/bin/java", "old java");
  put("runtime/java/lib/modules", "old modules");
  fs::create_symlink(outside, game / "runtime/java/lib/outside_link");
  test::write_text(outside / "precious.txt", "outside");
  fs::create_directories(game / "mods");
  indexed("mods/a.jar", "jar a");
  indexed("mods/b.jar", "jar b");

  test::LogLines logs{std::string(kMigrateTarget)};
  CheckCounters first;
  ASSERT_TRUE(run_migration(game, index, counting(first)));

  // The damaged archive is announced like the good one, because its state is known only once
  // unpacking has begun. Deleting leftovers sends no status.
  EXPECT_EQ(port->statuses(), (Statuses{kStart, unpacking("client-config.zip"), unpacking("mods.zip"), kJava, kHashes,
                                        kDone}));
  EXPECT_EQ(test::read_text(game / "config/client.toml"), "fov = 90");
  EXPECT_FALSE(fs::exists(game / "client-config.zip"));
  EXPECT_FALSE(fs::exists(game / "mods.zip"));
  EXPECT_FALSE(fs::exists(game / ".tmp_download")) << "the damaged archive does not stop the leftovers step";
  EXPECT_FALSE(fs::exists(game / "runtime/java"));
  EXPECT_TRUE(fs::is_directory(game / "runtime"));
  EXPECT_EQ(test::read_text(outside / "precious.txt"), "outside") << "links inside the Java folder are not followed";
  EXPECT_FALSE(is_migrated(game)) << "the marker waits for a successful sync";

  auto lines = logs.lines();
  // The six lines also fix the order of the steps: archives, leftovers, the Java folder, then
  // hashing.
  ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], cat("INFO Tarvelin::minecraft::migrate: Запуск миграции v2 -> v3 в ", game.string()));
  EXPECT_EQ(lines[1], "INFO Tarvelin::minecraft::migrate: Легаси-архив client-config.zip распакован и удалён");
  // The text in the brackets comes from the failed extraction, so only the parts around it are
  // compared.
  EXPECT_TRUE(lines[2].starts_with("WARN Tarvelin::minecraft::migrate: Легаси-архив mods.zip повреждён (")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with("), удаляем")) << lines[2];
  EXPECT_EQ(lines[3], "INFO Tarvelin::minecraft::migrate: Миграция: удаление легаси-файла .tmp_download");
  EXPECT_EQ(lines[4], "INFO Tarvelin::minecraft::migrate: Старый runtime/java удалён");
  EXPECT_EQ(lines[5], "INFO Tarvelin::minecraft::migrate: Локальная таблица SHA-256 построена: 2 файлов");
  EXPECT_EQ(first.files_hashed.load(), 2u);

  CheckCounters again;
  // The first run removed its own work and saved the hashes, so the archive and Java statuses are
  // absent and both jars are cache hits instead of being read again.
  ASSERT_TRUE(run_migration(game, index, counting(again)));
  EXPECT_EQ(port->statuses(), (Statuses{kStart, kHashes, kDone}));
  EXPECT_EQ(again.files_hashed.load(), 0u);
  EXPECT_EQ(again.cache_hits.load(), 2u);
  EXPECT_EQ(test::read_text(game / "config/client.toml"), "fov = 90");
  EXPECT_EQ(test::read_text(game / "mods/a.jar"), "jar a");
}

// An extraction job that cannot complete stops the migration with its text and keeps the
// archive for the next run.
TEST_F(Migration, ExtractionJobThatThrowsStopsTheRun) {
  test::write_zip(game / "config.zip", {{"config/a.toml", "a"}});
  put(".tmp_left", "leftover");
  MigrationHooks hooks;
  // The replacement throws instead of returning a failed Status. A damaged archive is only logged
  // and deleted, whereas an exception from the job ends the run with an error and keeps the
  // archive.
  hooks.extract = [](fs::path, fs::path) -> Status { throw std::runtime_error("пул закрыт"); };
  auto result = run_migration(game, index, hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Spawn распаковки: пул закрыт");
  EXPECT_EQ(port->statuses(), (Statuses{kStart, unpacking("config.zip")}));
  EXPECT_TRUE(fs::exists(game / "config.zip"));
  EXPECT_TRUE(fs::exists(game / ".tmp_left")) << "later steps do not run";
}

// Leftovers: only top-level files with the earlier launcher's names go, and a link goes as a
// link, never its target.
TEST_F(Migration, LeftoversDeletesOnlyLegacyTopLevelFiles) {
  test::write_text(outside / "target.txt", "keep me");
  fs::create_directories(outside / "folder");
  test::write_text(outside / "folder/inner.txt", "keep me too");
  // The list mixes three legacy names with near misses such as ".tmp" and "Java.zip" and with
  // names that belong to the player.
  for (auto name : {".tmp_abc", "java.zip.part", "java.tar.gz", ".tmp", "Java.zip", "options.txt", "saves"})
    put(name, "data");
  put("java.zip/inside.txt", "a folder by that name");
  put("mods/.tmp_nested", "not top level");
  fs::create_symlink(outside / "target.txt", game / ".tmp_link");
  fs::create_symlink(outside / "folder", game / ".tmp_folder_link");
  fs::create_symlink(outside / "gone", game / ".tmp_dangling");

  test::LogLines logs{std::string(kMigrateTarget)};
  ASSERT_TRUE(run_migration(game, index));

  // Of the three links only the one to a regular file goes. The link to a folder and the dangling
  // one stay, as does the real folder called java.zip, since none of them leads to a file.
  const std::vector<std::pair<const char*, bool>> kept = {
      {".tmp_abc", false}, {"java.zip.part", false}, {"java.tar.gz", false}, {".tmp_link", false},
      {".tmp", true},      {"Java.zip", true},       {"options.txt", true},  {"saves", true},
      {"java.zip", true},  {"mods/.tmp_nested", true}, {".tmp_folder_link", true}, {".tmp_dangling", true},
  };
  for (auto [name, stays] : kept) {
    std::error_code ec;
    // symlink_status sees the name itself, so the dangling link counts as present. With fs::exists
    // it would look deleted.
    EXPECT_EQ(fs::symlink_status(game / name, ec).type() != fs::file_type::not_found, stays) << name;
  }
  EXPECT_EQ(test::read_text(outside / "target.txt"), "keep me");
  EXPECT_EQ(test::read_text(outside / "folder/inner.txt"), "keep me too");
  EXPECT_EQ(test::read_text(game / "java.zip/inside.txt"), "a folder by that name");
  EXPECT_EQ(logs.starting("INFO Tarvelin::minecraft::migrate: Миграция: удаление легаси-файла "),
            (std::vector<std::string>{
                "INFO Tarvelin::minecraft::migrate: Миграция: удаление легаси-файла .tmp_abc",
                "INFO Tarvelin::minecraft::migrate: Миграция: удаление легаси-файла .tmp_link",
                "INFO Tarvelin::minecraft::migrate: Миграция: удаление легаси-файла java.tar.gz",
                "INFO Tarvelin::minecraft::migrate: Миграция: удаление легаси-файла java.zip.part",
            }));
}

// The earlier Java folder is removed only when the way to it stays inside the game folder, and
// a link at its place goes as a link.
TEST_F(Migration, JavaFolderLinksAreNeverFollowedOut) {
  test::write_text(outside / "java/bin/java", "someone else's java");
  fs::create_symlink(outside, game / "runtime");
  ASSERT_TRUE(run_migration(game, index));
  // runtime/java can be reached, but only through a link that leaves the game folder, so the step
  // is skipped and sends no status.
  EXPECT_EQ(port->statuses(), (Statuses{kStart, kHashes, kDone}));
  EXPECT_EQ(test::read_text(outside / "java/bin/java"), "someone else's java");

  fs::path other = home.root() / "other";
  test::write_text(other / "mods/keep.jar", "a mod");
  fs::create_directories(other / "runtime");
  // The relative target is resolved from other/runtime and therefore means other/mods, inside the
  // game folder. The step does run here, and must delete the link without emptying the mods folder
  // behind it.
  fs::create_directory_symlink("../mods", other / "runtime/java");
  ASSERT_TRUE(run_migration(other, index));
  EXPECT_EQ(port->statuses(), (Statuses{kStart, kJava, kHashes, kDone}));
  std::error_code ec;
  EXPECT_EQ(fs::symlink_status(other / "runtime/java", ec).type(), fs::file_type::not_found);
  EXPECT_EQ(test::read_text(other / "mods/keep.jar"), "a mod");
}

// The hash step fills the cache under "/" keys for every index file on disk that the checks
// allow, so the comparison that follows reads nothing again.
TEST_F(Migration, HashStepFillsTheCacheForTheFollowingComparison) {
  indexed("mods/a.jar", "jar a");
  indexed("config\\b.toml", "b = 1");
  indexed("mods/changed.jar", "local bytes", digest::sha256_hex("server bytes"));
  indexed("saves/world.dat", "the player's world");
  index.files["mods/missing.jar"] = {digest::sha256_hex("missing"), 7};
  test::write_text(outside / "secret.txt", "outside the game folder");
  // Digest and size are correct for the outside file, here and for the link below, so only the
  // check of the path can keep them from being hashed.
  index.files["../outside/secret.txt"] = {digest::sha256_hex("outside the game folder"), 23};
  fs::create_symlink(outside / "secret.txt", game / "mods/link.jar");
  index.files["mods/link.jar"] = {digest::sha256_hex("outside the game folder"), 23};

  test::LogLines logs{std::string(kMigrateTarget)};
  CheckCounters migrating;
  ASSERT_TRUE(run_migration(game, index, counting(migrating)));
  // The three are a.jar, b.toml and changed.jar. The player's world, the missing file, the path
  // leading out and the link to the outside are passed over.
  EXPECT_EQ(migrating.files_hashed.load(), 3u);
  EXPECT_EQ(logs.starting("INFO Tarvelin::minecraft::migrate: Локальная"),
            std::vector<std::string>{
                "INFO Tarvelin::minecraft::migrate: Локальная таблица SHA-256 построена: 3 файлов"});

  HashCache saved = load_hash_cache(game);
  std::vector<std::string> keys;
  for (auto& [key, entry] : saved.entries) keys.push_back(key);
  // The backslash key of the index is stored with a forward slash, the form in which the
  // comparison later looks it up.
  EXPECT_EQ(keys, (std::vector<std::string>{"config/b.toml", "mods/a.jar", "mods/changed.jar"}));
  EXPECT_EQ(saved.entries["config/b.toml"].sha256, digest::sha256_hex("b = 1"));
  // The cache holds the digest of the bytes on disk, not the one listed in the index. Storing the
  // listed one would hide the difference from the comparison.
  EXPECT_EQ(saved.entries["mods/changed.jar"].sha256, digest::sha256_hex("local bytes"));

  // The comparison has rules of its own for the player's folders; leave them out of it.
  index.files.erase("saves/world.dat");
  SharedHashCache cache;
  cache.cache = std::move(saved);
  CheckCounters comparing;
  SyncPlan plan = verify_files(game, index, cache, &comparing);
  EXPECT_EQ(comparing.files_hashed.load(), 0u);
  EXPECT_EQ(comparing.cache_hits.load(), 3u);
  // changed.jar is a cache hit whose digest differs from the index, and missing.jar is not on
  // disk. The two entries that lead outside the folder are not planned for download.
  EXPECT_EQ(plan.to_download, (std::vector<std::string>{"mods/changed.jar", "mods/missing.jar"}));
}

// Archive keys whose content a v2 folder already holds are recorded with the index's digest.
TEST(MigrationArchives, MarkersDecideWhatIsRecorded) {
  struct Case {
    const char* key;
    std::vector<std::string> present;  // folders, or files when the name has an extension
    bool recorded;
  };
  // For assets.zip the indexes folder alone is not enough, and for libraries.zip org alone is not.
  // An existing mods folder never counts as proof that mods.zip was unpacked.
  const std::vector<Case> cases = {
      {"packs/assets.zip", {"assets/indexes", "assets/objects"}, true},
      {"packs/assets.zip", {"assets/indexes"}, false},
      {"libraries.zip", {"libraries/com", "libraries/org"}, true},
      {"libraries.zip", {"libraries/org"}, false},
      {"versions.zip", {"versions/1.21.1/1.21.1.jar"}, true},
      {"shaderpacks.zip", {"shaderpacks"}, true},
      {"extra/mods.zip", {"mods"}, false},
  };
  for (const auto& c : cases) {
    test::TempHome home;
    fs::path game = home.root() / "game";
    fs::create_directories(game);
    for (const auto& p : c.present) {
      // The extension is taken from the last component, so "versions/1.21.1/1.21.1.jar" becomes a
      // file. A folder entry must not end in a dotted name such as "1.21.1", which would be read
      // as having the extension ".1".
      if (fs::path(p).has_extension()) {
        test::write_text(game / p, "jar");
      } else {
        fs::create_directories(game / p);
      }
    }
    IndexV3 index;
    std::string sha = digest::sha256_hex(c.key);
    index.archives[c.key] = {sha, 10, ""};
    test::LogLines logs{std::string(kMigrateTarget)};
    ASSERT_TRUE(run_migration(game, index)) << c.key;
    ArchiveState state = load_archive_state(game);
    EXPECT_EQ(state.contains(c.key), c.recorded) << c.key;
    // Reading the state with [] below would insert an empty entry for a key that was not recorded.
    if (!c.recorded) continue;
    EXPECT_EQ(state[c.key], sha);
    EXPECT_EQ(logs.starting("INFO Tarvelin::minecraft::migrate: Миграция: архив"),
              std::vector<std::string>{cat("INFO Tarvelin::minecraft::migrate: Миграция: архив ", c.key,
                                           " уже распакован, пропускаем загрузку")});
  }
}

TEST(MigrationArchives, KeysAlreadyInTheStateAreLeftAsTheyAre) {
  test::TempHome home;
  fs::path game = home.root();
  fs::create_directories(game / "shaderpacks");
  // The recorded value differs from the digest in the index, and the folder that would prove the
  // archive unpacked is present. The entry must still survive, or a needed update would pass as
  // already installed.
  save_archive_state(game, {{"shaderpacks.zip", "recorded earlier"}, {"other.zip", "kept"}});
  IndexV3 index;
  index.archives["shaderpacks.zip"] = {digest::sha256_hex("new"), 3, ""};
  ASSERT_TRUE(run_migration(game, index));
  EXPECT_EQ(load_archive_state(game), (ArchiveState{{"other.zip", "kept"}, {"shaderpacks.zip", "recorded earlier"}}));
}

// Run from a pool thread while every other pool thread is held busy, the migration still
// unpacks and removes: it takes its own jobs over instead of waiting for a free thread.
TEST_F(Migration, FinishesOnABusyPool) {
  test::write_zip(game / "mods.zip", {{"mods/m.jar", "mod"}});
  put("runtime/java/bin/java", "old java");

  std::size_t threads = runtime::sizes().blocking_threads;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t holding = 0;
  bool release = false;
  std::vector<std::future<void>> holders;
  // One thread fewer than the pool has is occupied: with 4 threads, i runs from 0 to 2 and the
  // last thread is left for the migration.
  for (std::size_t i = 0; i + 1 < threads; ++i) {
    holders.push_back(runtime::spawn_blocking([&] {
      std::unique_lock lock(mutex);
      ++holding;
      changed.notify_all();
      // Waiting gives up the mutex, so the other holders can enter, count themselves and wait too.
      changed.wait(lock, [&] { return release; });
    }));
  }
  bool all_held = false;
  {
    std::unique_lock lock(mutex);
    // The migration is submitted only once the holders are counted, since a thread still free
    // could otherwise run its jobs and hide a deadlock. The time limit turns a stuck pool into a
    // failure instead of a hang.
    all_held = changed.wait_for(lock, 20s, [&] { return holding + 1 == threads; });
  }
  auto migrating = runtime::spawn_blocking([&] { return run_migration(game, index); });
  auto state = migrating.wait_for(20s);
  {
    std::lock_guard lock(mutex);
    // The holders are released and collected before the assertions below. A failed ASSERT returns
    // at once and would destroy the mutex and condition variable while they still wait on them.
    release = true;
  }
  changed.notify_all();
  for (auto& h : holders) h.get();
  ASSERT_TRUE(all_held);
  ASSERT_EQ(state, std::future_status::ready);
  EXPECT_TRUE(migrating.get());
  EXPECT_EQ(test::read_text(game / "mods/m.jar"), "mod");
  EXPECT_FALSE(fs::exists(game / "mods.zip"));
  EXPECT_FALSE(fs::exists(game / "runtime/java"));
}

}  // namespace
}  // namespace tarvelin::minecraft
