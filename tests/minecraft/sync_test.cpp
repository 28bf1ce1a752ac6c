#include "minecraft/sync.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "launcher/tuning.hpp"
#include "launcher/uitext_defaults.hpp"
#include "main/shell_port.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/sync_plan.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/file_identity.hpp"
#include "support/log_lines.hpp"
#include "support/service_double.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
namespace hosts = test::hosts;

// The statuses of the "launch-status" events the launcher sends.
class StatusPort : public test::EventLog {
 public:
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (auto& e : taken()) out.push_back(e["status"].get<std::string>());
    return out;
  }
  std::vector<nlohmann::json> taken() { return payloads("launch-status"); }
};

bool contains(const std::vector<std::string>& all, std::string_view one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// A build of `count` small files under mods/ and config/ and two archives, published on the
// download host and described by a signed index.
class Sync : public ::testing::Test {
 protected:
  test::ServiceWorld world;
  fs::path game = world.home.root() / "game";
  std::shared_ptr<StatusPort> port = std::make_shared<StatusPort>();
  std::map<std::string, std::string> bodies;  // key → bytes
  IndexV3 index;

  void SetUp() override { set_shell_port(port); }
  void TearDown() override { set_shell_port(nullptr); }

  void publish(std::size_t count) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = (i % 4 == 0 ? "config/c" : "mods/sub" + std::to_string(i % 7) + "/m") + std::to_string(i) +
                        (i % 4 == 0 ? ".toml" : ".jar");
      std::string body = "file " + std::to_string(i) + std::string(i % 50, 'x');
      bodies[key] = body;
      files[key] = {{"sha256", digest::sha256_hex(body)}, {"size", body.size()}};
      world.svc.on(hosts::download, "GET", "/pack/" + key, Reply::bytes(body));
    }
    std::string pack = test::zip_bytes({{"extras/readme.txt", "from the pack"}, {"extras/deep/a.txt", "a"}});
    std::string ui = test::zip_bytes({{"theme.json", "{\"dark\":true}", test::ZipMethod::stored}});
    world.svc.on(hosts::download, "GET", "/pack/pack.zip", Reply::bytes(pack));
    world.svc.on(hosts::download, "GET", "/pack/packs/ui.zip", Reply::bytes(ui));
    nlohmann::ordered_json archives = {
        {"pack.zip", {{"sha256", digest::sha256_hex(pack)}, {"size", pack.size()}, {"extract_to", ""}}},
        {"packs/ui.zip", {{"sha256", digest::sha256_hex(ui)}, {"size", ui.size()}, {"extract_to", "shaders\\ui"}}}};
    nlohmann::ordered_json doc = {{"schema", 3},
                                  {"base_url", world.svc.launcher_url(hosts::download, "/pack/")},
                                  {"managed_dirs", {"mods", "config"}},
                                  {"files", files},
                                  {"archives", archives}};
    std::string body = doc.dump();
    auto parsed = parse_signed_index({body, test::detached_signature(world.keys.content(), body)});
    ASSERT_TRUE(parsed) << parsed.error();
    index = *parsed;
  }

  std::size_t requests(std::string_view key) { return world.svc.count(hosts::download, cat("/pack/", key)); }

  void expect_build_in_place() {
    for (auto& [key, body] : bodies) ASSERT_EQ(test::read_text(game / key), body) << key;
    EXPECT_EQ(test::read_text(game / "extras/readme.txt"), "from the pack");
    EXPECT_EQ(test::read_text(game / "extras/deep/a.txt"), "a");
    EXPECT_EQ(test::read_text(game / "shaders/ui/theme.json"), "{\"dark\":true}");
    EXPECT_FALSE(fs::exists(game / ".dl_pack.zip"));
    EXPECT_FALSE(fs::exists(game / ".dl_ui.zip"));
  }

  Status run(CheckCounters* counters = nullptr, SyncHooks hooks = {}) {
    hooks.counters = counters;
    return sync_game_files(game, index, hooks);
  }
};

TEST_F(Sync, EmptyFolderThenNothingToDoThenNothingRead) {
  constexpr std::size_t kFiles = 2000;
  publish(kFiles);
  // The widest download the live tuning allows keeps this large build quick.
  apply_live_settings(nlohmann::json::parse(R"({"sync": [32, 3]})"));
  struct Reset {
    ~Reset() { apply_live_settings(nlohmann::json::parse("{}")); }
  } reset;
  test::LogLines logs{std::string(kSyncTarget)};

  CheckCounters first;
  ASSERT_TRUE(run(&first)) << "first run";
  expect_build_in_place();
  auto statuses = port->statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), ui_text_default("launch.sync_compare"));
  EXPECT_EQ(port->taken().front()["progress"], 56);
  EXPECT_FALSE(port->taken().front().contains("total_mb"));
  for (std::string_view s : {"Загрузка архива pack.zip", "Распаковка pack.zip", "Загрузка архива ui.zip",
                             "Распаковка ui.zip"})
    EXPECT_TRUE(contains(statuses, s)) << s;
  EXPECT_FALSE(contains(statuses, "Очистка устаревших файлов..."));
  for (auto& e : port->taken()) EXPECT_LE(e["progress"].get<int>(), 90);
  ArchiveState state = load_archive_state(game);
  EXPECT_EQ(state.size(), 2u);
  EXPECT_EQ(state["packs/ui.zip"], index.archives["packs/ui.zip"].sha256);
  log::flush(2s);
  auto infos = logs.at(log::Level::Info);
  ASSERT_FALSE(infos.empty());
  EXPECT_TRUE(infos.front().starts_with(cat("V3 delta-sync: ", kFiles, " скачать, 0 удалить, 2 архивов, ")))
      << infos.front();

  // Nothing changed: nothing is fetched, and nothing is read either: every downloaded file
  // went into the hash cache with the size and time it has on disk.
  auto served = world.svc.requests().size();
  port->clear();
  CheckCounters second;
  ASSERT_TRUE(run(&second));
  EXPECT_EQ(second.files_hashed.load(), 0u);
  EXPECT_EQ(world.svc.requests().size(), served);
  EXPECT_EQ(port->statuses(), std::vector<std::string>{std::string(ui_text_default("launch.sync_compare"))});

  CheckCounters third;
  ASSERT_TRUE(run(&third));
  EXPECT_EQ(third.files_hashed.load(), 0u);
  EXPECT_EQ(third.cache_hits.load(), kFiles);
  EXPECT_EQ(world.svc.requests().size(), served);
  expect_build_in_place();
}

// Whatever a sync had to fetch, the check after it reads no file: a verified download enters
// the hash cache (its digest, and the size and modification time it has after the rename),
// and so does every file the sync's own comparison hashed.
TEST_F(Sync, CheckAfterASyncReadsNoFile) {
  publish(60);
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"empty game folder", [&] { fs::remove_all(game); }},
      {"one file changed", [&] { test::write_text(game / "mods/sub2/m2.jar", "f"); }},
      {"one file gone and the cache lost",
       [&] {
         fs::remove(game / "mods/sub3/m3.jar");
         fs::remove(game / std::string(kHashCacheName));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    ASSERT_TRUE(run());
    SharedHashCache cache;
    cache.cache = load_hash_cache(game);
    CheckCounters counters;
    SyncPlan plan = verify_files(game, index, cache, &counters);
    EXPECT_EQ(counters.files_hashed.load(), 0u);
    EXPECT_EQ(counters.cache_hits.load(), bodies.size());
    EXPECT_EQ(plan, SyncPlan{});
    expect_build_in_place();
  }
}

// The hash cache is written exactly when the sync changed an entry (or found no valid cache);
// then it holds what a fresh look at every file gives.
TEST_F(Sync, HashCacheIsSavedOnlyWhenAnEntryChanged) {
  publish(60);
  ASSERT_TRUE(run());
  const fs::path cache_file = game / kHashCacheName;
  auto expected_cache = [&] {
    SharedHashCache fresh;
    (void)verify_files(game, index, fresh);
    return fresh.cache;
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    // Whether the cache must change; none when that depends on the clock (a file fetched again
    // within the second of its first download has the entry it had).
    std::optional<bool> changes;
  };
  const std::string changed_key = "mods/sub2/m2.jar";
  const Case cases[] = {
      {"nothing changed", [] {}, false},
      {"nothing changed, again", [] {}, false},
      {"a file damaged and fetched again", [&] { test::write_text(game / changed_key, "f"); }, std::nullopt},
      {"a file's time moved, its bytes kept",
       [&] { fs::last_write_time(game / changed_key, fs::last_write_time(game / changed_key) - 1h); }, true},
      {"the cache damaged", [&] { test::write_text(cache_file, "{\"entries\": 7}"); }, true},
      {"the cache gone", [&] { fs::remove(cache_file); }, true},
      {"nothing changed after all that", [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const test::FileIdentity before = test::identity_of(cache_file);
    const std::string bytes_before = test::read_text(cache_file);
    ASSERT_TRUE(run());
    const test::FileIdentity after = test::identity_of(cache_file);
    const std::string expected = json::to_string(expected_cache());
    const bool changed = !before.regular || bytes_before != expected;
    if (c.changes) { EXPECT_EQ(changed, *c.changes); }
    EXPECT_TRUE(after.regular);
    if (changed) {
      EXPECT_NE(after.inode, before.inode);
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(test::read_text(cache_file), expected);
    expect_build_in_place();
  }
}

TEST_F(Sync, CorruptedFileRepairedAndStaleFilesRemoved) {
  publish(60);
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());  // fills the hash cache

  std::string damaged = "mods/sub1/m1.jar";
  test::write_text(game / damaged, "garbage");
  fs::last_write_time(game / damaged, fs::file_time_type::clock::now() - 1h);
  test::write_text(game / "mods/old.jar", "stale mod");
  test::write_text(game / "config/gone/deep/x.toml", "stale tree");
  fs::path outside = world.home.root() / "outside";
  test::write_text(outside / "keep.txt", "not ours");
  fs::create_directory_symlink(outside, game / "mods/link_out");
  test::write_text(game / "mods/left.jar.1700000000.tmp", "set aside earlier");
  test::write_text(game / "saves/world/level.dat", "the player's");

  port->clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(requests(damaged), 2u);
  expect_build_in_place();
  EXPECT_TRUE(contains(port->statuses(), "Очистка устаревших файлов..."));
  EXPECT_FALSE(fs::exists(game / "mods/old.jar"));
  EXPECT_FALSE(fs::exists(game / "config/gone/deep/x.toml"));
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "not ours") << "a linked folder is never entered";
  EXPECT_FALSE(fs::exists(game / "mods/left.jar.1700000000.tmp"));
  EXPECT_EQ(test::read_text(game / "saves/world/level.dat"), "the player's");
}

TEST_F(Sync, FailedDownloadKeepsUnpackedArchivesAndWritesNoCache) {
  publish(60);
  std::string first_key = bodies.begin()->first, later_key = std::prev(bodies.end())->first;
  world.svc.on(hosts::download, "GET", "/pack/" + later_key, Reply::status_only(404));
  world.svc.on(hosts::download, "GET", "/pack/" + first_key, Reply::bytes("wrong bytes"));
  Status got;
  {
    ScopedClock no_pauses(std::make_shared<ManualClock>());
    got = run();
  }
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with(first_key + ": ")) << got.error();
  EXPECT_FALSE(fs::exists(game / kHashCacheName));
  EXPECT_EQ(load_archive_state(game).size(), 2u);

  world.svc.on(hosts::download, "GET", "/pack/" + later_key, Reply::bytes(bodies[later_key]));
  world.svc.on(hosts::download, "GET", "/pack/" + first_key, Reply::bytes(bodies[first_key]));
  ASSERT_TRUE(run());
  EXPECT_EQ(requests("pack.zip"), 1u) << "an unpacked archive is not fetched again";
  expect_build_in_place();
  EXPECT_TRUE(fs::exists(game / kHashCacheName));
}

// A stale file another program holds open: deleting it keeps failing.
TEST_F(Sync, BusyStaleFileIsSetAsideOrStops) {
  publish(60);
  ASSERT_TRUE(run());
  const std::string busy_text =
      "Файл сборки old.jar занят другой программой и не может быть обновлён. Закройте игру, лаунчер-обновлятор или "
      "антивирусную проверку и повторите запуск.";
  struct Case {
    std::string key;
    bool rename_works;
    std::string error;  // empty: the run succeeds
  };
  for (const Case& c : {Case{"mods/old.jar", true, ""}, Case{"mods/old.jar", false, busy_text},
                        Case{"config/old.jar", false, ""}}) {
    SCOPED_TRACE(c.key + (c.rename_works ? " rename works" : " rename fails"));
    test::write_text(game / c.key, "held open");
    auto manual = std::make_shared<ManualClock>();
    ScopedClock scoped(manual);
    test::LogLines logs{std::string(kSyncTarget)};
    SyncHooks hooks;
    int removals = 0;
    hooks.remove = [&](const fs::path& p) {
      if (p.filename() == "old.jar") {
        ++removals;
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      return remove_stale_path(p);
    };
    if (!c.rename_works)
      hooks.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::permission_denied); };
    auto started = manual->now();
    auto got = run(nullptr, hooks);
    EXPECT_EQ(removals, 3);
    EXPECT_EQ(manual->now() - started, 800ms) << "two pauses between three attempts";
    log::flush(2s);
    EXPECT_EQ(logs.at(log::Level::Debug).size(), 3u);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      EXPECT_EQ(logs.at(log::Level::Warn), std::vector<std::string>{"[Sync] Устаревший мод занят и не удаляется: old.jar"});
    }
    if (c.rename_works) {
      EXPECT_FALSE(fs::exists(game / c.key));
      bool aside = false;
      for (auto& e : fs::directory_iterator((game / c.key).parent_path()))
        aside |= e.path().filename().string().starts_with("old.jar.") && e.path().extension() == ".tmp";
      EXPECT_TRUE(aside);
      EXPECT_TRUE(contains(logs.at(log::Level::Info), "[Sync] old.jar занят, отложен до следующего запуска"));
      ASSERT_TRUE(run()) << "the next run deletes what was set aside";
      for (auto& e : fs::directory_iterator((game / c.key).parent_path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    } else {
      EXPECT_EQ(test::read_text(game / c.key), "held open");
      fs::remove(game / c.key);
    }
  }
}

// The folder of a stale file swapped for a link to an outside folder between the walk and the
// removal: the rename aside still happens in the folder the walk found, never outside.
TEST_F(Sync, StaleFolderSwappedForALinkLeadsNowhereElse) {
  publish(60);
  ASSERT_TRUE(run());
  const fs::path outside = world.home.root() / "outside";
  test::write_text(outside / "old.jar", "not ours");
  test::write_text(game / "mods/old.jar", "stale");
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  SyncHooks hooks;
  bool swapped = false;
  hooks.remove = [&](const fs::path& p) {
    if (p.filename() != "old.jar") return remove_stale_path(p);
    if (!swapped) {
      fs::rename(game / "mods", game / "mods.moved");
      fs::create_directory_symlink(outside, game / "mods");
      swapped = true;
    }
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  ASSERT_TRUE(run(nullptr, hooks));
  ASSERT_TRUE(swapped);
  std::vector<std::string> outside_names, aside;
  for (const auto& e : fs::directory_iterator(outside)) outside_names.push_back(e.path().filename().string());
  EXPECT_EQ(outside_names, std::vector<std::string>{"old.jar"});
  EXPECT_EQ(test::read_text(outside / "old.jar"), "not ours");
  for (const auto& e : fs::directory_iterator(game / "mods.moved"))
    if (e.path().filename().string().starts_with("old.jar.")) aside.push_back(e.path().filename().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_text(game / "mods.moved" / aside[0]), "stale");
  fs::remove(game / "mods");
  fs::rename(game / "mods.moved", game / "mods");
}

// Every entry below the game folder with its bytes ("<link>" for a link), folders left out.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) continue;
    const std::string rel = fs::relative(it->path(), root).generic_string();
    tree[rel] = it->is_symlink() ? "<link>" : test::read_text(it->path());
  }
  return tree;
}

// An archive unpacked into a managed folder stays as it is run after run: what it wrote is
// not stale while its recorded digest is the index's, and neither are the launcher's own
// state files when the game folder itself is managed.
TEST_F(Sync, ExtractedFilesAndStateFilesSurviveTheStaleWalk) {
  struct Layout {
    std::string name;
    std::string extract_to;
    std::vector<std::string> managed_dirs;
  };
  const std::vector<Layout> layouts = {
      {"archive into a managed folder", "config", {"config"}},
      {"the game folder managed, archive into config", "config", {"."}},
      {"the game folder managed, archive into it", "", {"."}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    fs::remove_all(game);
    world.svc.clear_log();
    const std::string zip = test::zip_bytes({{"ui/theme.json", "{\"dark\":true}"}, {"keys.txt", "jump=space"}});
    world.svc.on(hosts::download, "GET", "/pack/cfg.zip", Reply::bytes(zip));
    // A build's worth of files beside the archive, one of them in its folder.
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (int i = 0; i < 50; ++i) {
      const std::string key = i == 0 ? "config/own.toml" : "mods/m" + std::to_string(i) + ".jar";
      const std::string bytes = "file " + std::to_string(i);
      files[key] = {{"sha256", digest::sha256_hex(bytes)}, {"size", bytes.size()}};
      world.svc.on(hosts::download, "GET", "/pack/" + key, Reply::bytes(bytes));
    }
    nlohmann::ordered_json doc = {
        {"schema", 3},
        {"base_url", world.svc.launcher_url(hosts::download, "/pack/")},
        {"managed_dirs", layout.managed_dirs},
        {"files", files},
        {"archives",
         {{"cfg.zip", {{"sha256", digest::sha256_hex(zip)}, {"size", zip.size()}, {"extract_to", layout.extract_to}}}}}};
    const std::string body = doc.dump();
    auto parsed = parse_signed_index({body, test::detached_signature(world.keys.content(), body)});
    ASSERT_TRUE(parsed) << parsed.error();
    index = *parsed;
    // The offline copy of the index, as the index fetch keeps it.
    test::write_text(game / ".v3_index_signed.json", body);

    ASSERT_TRUE(run()) << "first run";
    const std::string unpacked = layout.extract_to.empty() ? "" : layout.extract_to + "/";
    EXPECT_EQ(test::read_text(game / (unpacked + "ui/theme.json")), "{\"dark\":true}");
    const auto fetched = world.svc.requests().size();
    const auto first = tree_of(game);
    for (std::string_view state : {".v3_index_signed.json", ".v3_archives.json", ".v3_hash_cache.json"})
      EXPECT_TRUE(first.contains(std::string(state))) << state;

    for (int again = 2; again <= 3; ++again) {
      SCOPED_TRACE(again);
      port->clear();
      ASSERT_TRUE(run());
      EXPECT_EQ(world.svc.requests().size(), fetched) << "nothing fetched again";
      EXPECT_FALSE(contains(port->statuses(), "Очистка устаревших файлов..."));
      auto now = tree_of(game);
      // The hash cache learns the files the first run wrote; every other byte stays.
      now.erase(".v3_hash_cache.json");
      auto before = first;
      before.erase(".v3_hash_cache.json");
      EXPECT_EQ(now, before);
      EXPECT_TRUE(fs::is_regular_file(game / ".v3_hash_cache.json"));
      EXPECT_EQ(load_archive_state(game).at("cfg.zip"), index.archives["cfg.zip"].sha256);
    }
  }
}

// A planned path may have changed by the time it is removed: a folder goes with its tree, a
// link goes as a link and its target stays.
TEST(StaleRemoval, RemovesThePathItselfNeverALinksTarget) {
  test::TempHome home;
  fs::path root = home.root() / "game";
  fs::path outside = home.root() / "outside";
  test::write_text(outside / "keep.txt", "not ours");
  test::write_text(root / "tree/a/b.txt", "x");
  test::write_text(root / "file.jar", "x");
  fs::create_directories(root);
  fs::create_directory_symlink(outside, root / "folder_link");
  fs::create_symlink(outside / "keep.txt", root / "file_link");
  fs::create_symlink(root / "nowhere", root / "dangling");
  for (std::string name : {"tree", "file.jar", "folder_link", "file_link", "dangling", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(remove_stale_path(root / name));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / name)));
  }
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "not ours");
}

}  // namespace
}  // namespace tarvelin::minecraft
