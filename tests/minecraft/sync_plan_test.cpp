#include "minecraft/sync_plan.hpp"

#include <limits>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "support/log_lines.hpp"
#include "minecraft/download.hpp"
#include "minecraft/paths.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class SyncPlanTest : public ::testing::Test {
 protected:
  SyncPlanTest() : game_(home_.root() / "game"), outside_(home_.root() / "outside") {
    fs::create_directories(game_);
    fs::create_directories(outside_);
    index_.base_url = "https://dl.example/pack/";
  }

  // Writes a file below the game folder (or at an absolute path).
  fs::path write(const fs::path& rel, const std::string& content) {
    fs::path path = rel.is_absolute() ? rel : game_ / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // An index entry for `content`; the file is written as `on_disk` (none: left missing).
  void add(const std::string& key, const std::string& content, std::optional<std::string> on_disk = {}) {
    index_.files[key] = {test::sha256_hex(content), content.size()};
    if (on_disk) write(slash_form(key), *on_disk);
  }
  void add_intact(const std::string& key, const std::string& content) { add(key, content, content); }

  SyncPlan verify(CheckCounters* counters = nullptr) { return verify_files(game_, index_, cache_, counters); }

  test::TempHome home_;
  fs::path game_, outside_;
  IndexV3 index_;
  SharedHashCache cache_;
};

TEST_F(SyncPlanTest, IndexFilesPlannedWhenMissingOrDifferent) {
  add_intact("mods/intact.jar", "intact");
  index_.files["mods/upper.jar"] = {upper(test::sha256_hex("upper")), 5};
  write("mods/upper.jar", "upper");
  add("mods/changed.jar", "new content", "old");
  add("mods/missing.jar", "missing!");
  add("options.txt", "defaults", "player's own");  // protected: present is enough
  add("optionsof.txt", "of-defaults");              // protected but missing
  add("config/mymod/a.toml", "pack", "player");     // protected through user_owned
  add("mods\\windows.jar", "w", "w");
  index_.user_owned = {"config/mymod/"};
  write("mods/folder.jar/inside", "a folder where a file should be");
  index_.files["mods/folder.jar"] = {test::sha256_hex("x"), 1};

  SyncPlan plan = verify();
  EXPECT_EQ(plan.to_download, (std::vector<std::string>{"mods/changed.jar", "mods/folder.jar", "mods/missing.jar",
                                                        "optionsof.txt"}));
  EXPECT_EQ(plan.total_bytes, 11u + 1u + 8u + 11u);
  EXPECT_TRUE(plan.to_delete.empty());
  EXPECT_TRUE(plan.archives.empty());
  EXPECT_FALSE(cache_.cache.entries.contains("options.txt")) << "protected files are never hashed";
  EXPECT_FALSE(cache_.cache.entries.contains("config/mymod/a.toml"));
  EXPECT_EQ(cache_.cache.entries.at("mods/windows.jar").sha256, test::sha256_hex("w"));
}

TEST_F(SyncPlanTest, EntriesWithAnUnusableDigestAreLeftOut) {
  test::LogLines log{"Tarvelin::minecraft::sync"};
  const std::string digest = test::sha256_hex("x");
  const std::string bad[] = {"", digest.substr(1), digest + "0", digest.substr(1) + "g", "sha256:" + digest};
  for (std::size_t i = 0; i < std::size(bad); ++i) index_.files["mods/bad" + std::to_string(i)] = {bad[i], 1};
  add("mods/fine.jar", "x");
  EXPECT_EQ(verify().to_download, std::vector<std::string>{"mods/fine.jar"});
  EXPECT_EQ(log.at(log::Level::Warn).size(), std::size(bad));
  EXPECT_EQ(log.at(log::Level::Warn)[0], "[Sync] Файл индекса \"mods/bad0\" пропущен: неверный sha256");
}

// A size no file can have would turn the download's body cap into no cap at all: such an
// entry is left out like any other unusable one, and the cap itself saturates.
TEST_F(SyncPlanTest, SizesNoFileCanHaveAreLeftOut) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::string digest = test::sha256_hex("x");
  index_.files["mods/huge.jar"] = {digest, kMax};
  index_.files["mods/signed.jar"] = {digest, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
  index_.files["mods/largest.jar"] = {digest, kMaxIndexedSize};
  index_.archives["huge.zip"] = {digest, kMax, "config"};
  index_.archives["largest.zip"] = {digest, kMaxIndexedSize, "config"};
  test::LogLines log{"Tarvelin::minecraft::sync"};
  SyncPlan plan = verify();
  EXPECT_EQ(plan.to_download, std::vector<std::string>{"mods/largest.jar"});
  EXPECT_EQ(plan.archives, std::vector<std::string>{"largest.zip"});
  EXPECT_EQ(plan.total_bytes, 2 * kMaxIndexedSize) << "the kept sizes still add up without wrapping";
  EXPECT_EQ(log.at(log::Level::Warn),
            (std::vector<std::string>{
                cat("[Sync] Файл индекса \"mods/huge.jar\" пропущен: размер вне допустимого: ", kMax),
                cat("[Sync] Файл индекса \"mods/signed.jar\" пропущен: размер вне допустимого: ",
                    std::numeric_limits<std::int64_t>::max()),
                cat("[Sync] Архив \"huge.zip\" пропущен: размер вне допустимого: ", kMax)}));
  EXPECT_EQ(body_cap(kMax), kMax);
  EXPECT_EQ(body_cap(kMax - kBodySlack + 1), kMax);
  EXPECT_EQ(body_cap(kMaxIndexedSize), kMaxIndexedSize + kBodySlack);
  EXPECT_EQ(body_cap(0), kBodySlack);
}

TEST_F(SyncPlanTest, HostileKeysPlanNothingOutside) {
  write(outside_ / "x", "outside");
  write(outside_ / "secret", "outside");
  fs::create_directory_symlink(outside_, game_ / "out");
  fs::create_directories(game_ / "mods");
  fs::create_symlink(outside_ / "secret", game_ / "mods" / "s.jar");
  fs::create_symlink(outside_ / "planted", game_ / "mods" / "d.jar");
  const std::string hostile[] = {"../x", "/etc/x", "C:/x", "a/../../x", "out/secret", "out/new.jar", "mods/s.jar",
                                 "mods/d.jar", "\\\\host\\share\\x", "..\\outside\\x", std::string("mods/n\0ul", 9)};
  for (const auto& key : hostile) index_.files[key] = {test::sha256_hex("evil"), 4};
  index_.managed_dirs = {"../outside", "/", "out", "mods"};
  add("mods/good.jar", "good");

  test::LogLines log{"Tarvelin::minecraft::sync"};
  SyncPlan plan = verify();
  EXPECT_EQ(plan.to_download, std::vector<std::string>{"mods/good.jar"});
  EXPECT_EQ(plan.total_bytes, 4u);
  // The links in mods carry index keys (one dangles): neither is stale, and the folder link
  // "out" leads outside, so its folder is not walked.
  EXPECT_TRUE(plan.to_delete.empty());
  EXPECT_EQ(log.at(log::Level::Warn).size(), std::size(hostile) + 3);
  for (const auto& [key, entry] : cache_.cache.entries) EXPECT_EQ(key, "mods/good.jar");
}

TEST_F(SyncPlanTest, StaleWalkOfTheManagedFolders) {
  add_intact("mods/a.jar", "a");
  add_intact("mods\\b.jar", "b");
  add_intact("config/x.toml", "x");
  write("mods/A.jar", "case differs");
  write("mods/extra.jar", "stale");
  write("mods/sub/deep/old.jar", "stale");
  write("mods/sub/z.jar", "stale");
  write("mods/half.jar.tmp", "leftover");
  write("config/iris.properties", "player");
  write("config/mymod/settings.json", "player");
  write("resourcepacks/pack.zip", "player");
  write("resourcepacks/download.tmp", "leftover");
  write("saves/world/level.dat", "player");
  write(outside_ / "keep.me", "outside");
  fs::create_directory_symlink(outside_, game_ / "mods" / "linked");
  fs::create_directories(game_ / "mods" / "empty");
  ::mkfifo((game_ / "mods" / "pipe").c_str(), 0600);
  index_.user_owned = {"config/mymod/"};
  index_.managed_dirs = {"mods", "config", "saves", "resourcepacks", "missing", "config/x.toml"};

  SyncPlan plan = verify();
  EXPECT_TRUE(plan.to_download.empty());
  // Depth first, each listing in name order, the last pushed folder listed first.
  EXPECT_EQ(plan.to_delete, (std::vector<fs::path>{
                                game_ / "mods" / "A.jar",
                                game_ / "mods" / "extra.jar",
                                game_ / "mods" / "half.jar.tmp",
                                game_ / "mods" / "sub" / "z.jar",
                                game_ / "mods" / "sub" / "deep" / "old.jar",
                            }));
  EXPECT_TRUE(fs::exists(outside_ / "keep.me"));
}

// Folders are listed side by side, yet the plan keeps the order of one depth-first walk: a
// folder's files, then its subfolders last-listed first, each managed folder in turn.
TEST_F(SyncPlanTest, StaleWalkOrderAcrossSiblingsAndManagedFolders) {
  add_intact("mods/a/kept.jar", "k");
  for (const char* rel : {"mods/top.jar", "mods/a/x.jar", "mods/a/a2/w.jar", "mods/b/y.jar", "mods/b/c/z.jar",
                          "mods/b/c/z2.jar", "config/q.jar", "config/deep/r.jar"}) {
    write(rel, "stale");
  }
  index_.managed_dirs = {"mods", "config", "mods/b"};
  EXPECT_EQ(verify().to_delete, (std::vector<fs::path>{
                                    game_ / "mods/top.jar",
                                    game_ / "mods/b/y.jar",
                                    game_ / "mods/b/c/z.jar",
                                    game_ / "mods/b/c/z2.jar",
                                    game_ / "mods/a/x.jar",
                                    game_ / "mods/a/a2/w.jar",
                                    game_ / "config/q.jar",
                                    game_ / "config/deep/r.jar",
                                    game_ / "mods/b/y.jar",
                                    game_ / "mods/b/c/z.jar",
                                    game_ / "mods/b/c/z2.jar",
                                }));
}

// A managed list may name the game folder itself: then user-owned files stay, but ".tmp"
// leftovers go wherever they are.
TEST_F(SyncPlanTest, StaleWalkOfTheWholeGameFolder) {
  add_intact("mods/a.jar", "a");
  write("saves/world/level.dat", "player");
  write("saves/world/level.dat.tmp", "leftover");
  write("options.txt", "player");
  write("stray.log", "stale");
  for (const char* dir : {"", ".", "./", ".\\"}) {
    index_.managed_dirs = {dir};
    EXPECT_EQ(verify().to_delete,
              (std::vector<fs::path>{game_ / "stray.log", game_ / "saves" / "world" / "level.dat.tmp"}))
        << dir;
  }
}

// What the launcher keeps in the game folder itself is never stale, even when the whole folder
// or the folders holding it are managed; a player's leftover of the same kind still goes.
TEST_F(SyncPlanTest, TheLaunchersOwnFilesAreNeverStale) {
  add_intact("mods/a.jar", "a");
  const char* own[] = {".v3_index_signed.json",    ".v3_archives.json",       ".v3_hash_cache.json",
                       ".v3_hash_cache.json.tmp",  ".v3_migrated",            ".tl_force_verify",
                       "launcher_debug_game.log",  "mods/tarvelin_lock.jar",  "mods/tarvelin_lock.jar.tmp",
                       "config/tarvelin_lock.json", "runtime/java-21/bin/java", "runtime/java-21/lib/modules"};
  for (const char* rel : own) write(rel, "the launcher's");
  write("mods/other.jar.tmp", "leftover");
  write("deeper/.v3_archives.json", "not the launcher's");
  for (const auto& dirs : {std::vector<std::string>{"."}, std::vector<std::string>{"mods", "config", "runtime", "deeper"}}) {
    index_.managed_dirs = dirs;
    EXPECT_EQ(verify().to_delete,
              (std::vector<fs::path>{game_ / "mods" / "other.jar.tmp", game_ / "deeper" / ".v3_archives.json"}))
        << dirs.size();
  }
  for (const char* rel : own) EXPECT_TRUE(fs::exists(game_ / rel)) << rel;
}

TEST_F(SyncPlanTest, ArchivesPlannedUnlessTheirDigestWasUnpacked) {
  index_.archives = {{"pack/a.zip", {"AbC", 100, ""}},
                     {"b.zip", {"def", 20, "config\\ui"}},
                     {"c.zip", {"123", 3, ""}}};
  save_archive_state(game_, {{"pack/a.zip", "abc"}, {"b.zip", "de"}, {"gone.zip", "x"}});
  SyncPlan plan = verify();
  EXPECT_EQ(plan.archives, (std::vector<std::string>{"b.zip", "c.zip"}));
  EXPECT_EQ(plan.total_bytes, 23u);
}

TEST_F(SyncPlanTest, ArchivesThatWouldLandOutsideAreLeftOut) {
  fs::create_directory_symlink(outside_, game_ / "out");
  const std::pair<std::string, std::string> refused[] = {
      {"pack/..", ""},          {"pack/x\\..\\..\\evil.zip", ""}, {"dir/", ""},
      {"C:evil.zip", ""},       {"a.zip", "../outside"},            {"b.zip", "/etc"},
      {"c.zip", "out/deeper"},  {"d.zip", "C:\\Windows"},           {std::string("e\0.zip", 6), ""},
  };
  for (const auto& [key, extract_to] : refused) index_.archives[key] = {"d", 1, extract_to};
  index_.archives["pack/good.zip"] = {"d", 10, "config\\ui"};
  index_.archives["root.zip"] = {"d", 20, "."};
  test::LogLines log{"Tarvelin::minecraft::sync"};
  SyncPlan plan = verify();
  EXPECT_EQ(plan.archives, (std::vector<std::string>{"pack/good.zip", "root.zip"}));
  EXPECT_EQ(plan.total_bytes, 30u);
  EXPECT_EQ(log.at(log::Level::Warn).size(), std::size(refused));
}

TEST_F(SyncPlanTest, SecondCheckOfAnUnchangedTreeReadsNoFile) {
  for (int i = 0; i < 40; ++i) add_intact("mods/m" + std::to_string(i) + ".jar", "content " + std::to_string(i));
  CheckCounters first;
  EXPECT_TRUE(verify(&first).to_download.empty());
  EXPECT_EQ(first.files_hashed.load(), 40u);
  EXPECT_EQ(cache_.cache.entries.size(), 40u);

  // Same size and modification second, other content: the cache answers and the file is not
  // read, so the change goes unseen.
  fs::path changed = game_ / "mods" / "m7.jar";
  struct stat before;
  ASSERT_EQ(::stat(changed.c_str(), &before), 0);
  write("mods/m7.jar", "CONTENT 7");
  set_mtime(changed, before.st_mtim.tv_sec);

  save_hash_cache(game_, cache_.cache);
  SharedHashCache reloaded;
  reloaded.cache = load_hash_cache(game_);
  CheckCounters second;
  EXPECT_TRUE(verify_files(game_, index_, reloaded, &second).to_download.empty());
  EXPECT_EQ(second.files_hashed.load(), 0u);
  EXPECT_EQ(second.cache_hits.load(), 40u);

  // One second later it is hashed again and its entry replaced.
  set_mtime(changed, before.st_mtim.tv_sec + 1);
  CheckCounters third;
  EXPECT_EQ(verify_files(game_, index_, reloaded, &third).to_download, std::vector<std::string>{"mods/m7.jar"});
  EXPECT_EQ(third.files_hashed.load(), 1u);
  EXPECT_EQ(reloaded.cache.entries.at("mods/m7.jar"),
            (HashCacheEntry{9, static_cast<std::uint64_t>(before.st_mtim.tv_sec + 1), test::sha256_hex("CONTENT 7")}));
}

// The plan and the cache of the parallel check are what a file-by-file comparison through
// `check_index_file` gives, on a tree with every kind of file, large enough to be checked in
// several batches: with every key in "/" form (judged batch by batch while the check goes on)
// and with keys spelled twice, each with an empty cache and with one that already holds
// entries, some of them out of date. Stale files sit between the index's files, in the walk's
// order.
TEST_F(SyncPlanTest, ParallelCheckGivesTheSequentialPlan) {
  for (bool respelled : {false, true}) {
    for (bool loaded : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "keys spelled twice: " << respelled << ", cache loaded: " << loaded);
      fs::remove_all(game_);
      fs::create_directories(game_);
      index_.files.clear();
      index_.managed_dirs = {"mods"};
      std::mt19937 random(20261219);
      std::vector<fs::path> stale[7];
      for (int i = 0; i < 1300; ++i) {
        std::string key = "mods/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".jar";
        std::string content(random() % 5000, static_cast<char>('a' + i % 26));
        switch (random() % 4) {
          case 0: add(key, content); break;
          case 1: add(key, content, content + "x"); break;
          default: add_intact(key, content);
        }
        if (respelled && i % 50 == 0) index_.files["mods\\" + key.substr(5)] = index_.files[key];
        if (i % 23 == 0) stale[i % 7].push_back(write(key + ".old", "stale"));
      }
      // Entries that are no plain file: links that stay inside (to a file, to a folder), a
      // pipe; and files whose modification time lies before 1970, within its first second or
      // past the year 2262, which the cache must record as a look at the path gives them.
      add_intact("mods/2/target.jar", "target");
      fs::create_symlink("target.jar", game_ / "mods/2/link.jar");
      index_.files["mods/2/link.jar"] = index_.files["mods/2/target.jar"];
      fs::create_directory_symlink("../4", game_ / "mods/3/folder-link.jar");
      index_.files["mods/3/folder-link.jar"] = {test::sha256_hex("x"), 1};
      ASSERT_EQ(::mkfifo((game_ / "mods/5/pipe.jar").c_str(), 0600), 0);
      index_.files["mods/5/pipe.jar"] = {test::sha256_hex("x"), 1};
      const timespec odd_times[] = {{-5, 0}, {0, 500'000'000}, {10'413'792'000, 123}};
      for (std::size_t t = 0; t < std::size(odd_times); ++t) {
        const fs::path file = write("mods/6/time" + std::to_string(t) + ".jar", "time");
        index_.files["mods/6/time" + std::to_string(t) + ".jar"] = {test::sha256_hex("time"), 4};
        const timespec times[2] = {odd_times[t], odd_times[t]};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
      }
      HashCache preloaded;
      if (loaded) {
        int n = 0;
        for (const auto& [key, meta] : index_.files) {
          struct stat st;
          if (++n % 3 != 0 || ::stat((game_ / slash_form(key)).c_str(), &st) != 0) continue;
          // Every other one from a modification second the file no longer has.
          const auto mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) - (n % 2 ? 0 : 5);
          preloaded.entries[slash_form(key)] = {static_cast<std::uint64_t>(st.st_size), mtime, upper(meta.sha256)};
        }
        preloaded.entries["mods/gone.jar"] = {1, 1, std::string(64, 'a')};
      }
      SharedHashCache sequential_cache;
      sequential_cache.cache = preloaded;
      SyncPlan expected;
      for (const auto& [key, meta] : index_.files) {
        auto digest = check_index_file(game_, slash_form(key), sequential_cache);
        if (!digest || !digests_equal(*digest, meta.sha256)) {
          expected.to_download.push_back(key);
          expected.total_bytes += meta.size;
        }
      }
      // Depth first: the subfolders of mods last-listed first, each listing in name order.
      for (int d = 6; d >= 0; --d) {
        std::sort(stale[d].begin(), stale[d].end());
        expected.to_delete.insert(expected.to_delete.end(), stale[d].begin(), stale[d].end());
      }
      ASSERT_FALSE(expected.to_download.empty());
      ASSERT_FALSE(expected.to_delete.empty());

      SharedHashCache cache;
      cache.cache = preloaded;
      CheckCounters counters;
      EXPECT_EQ(verify_files(game_, index_, cache, &counters), expected);
      EXPECT_EQ(cache.cache, sequential_cache.cache);
      EXPECT_EQ(cache.changed, sequential_cache.changed);
      if (respelled) {
        EXPECT_LT(counters.files_hashed.load(), index_.files.size()) << "a key spelled twice is read once";
      }
    }
  }
}

TEST_F(SyncPlanTest, CheckIndexFileAnswers) {
  write("mods/a.jar", "abc");
  write("mods/dir.jar/x", "x");
  fs::create_symlink(outside_ / "x", game_ / "mods" / "out.jar");
  write(outside_ / "x", "abc");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  SharedHashCache cache;
  CheckCounters counters;
  EXPECT_EQ(check_index_file(game_, "mods/a.jar", cache, &counters), abc);
  EXPECT_EQ(check_index_file(game_, "mods/a.jar", cache, &counters), abc);
  EXPECT_EQ(counters.files_hashed.load(), 1u);
  EXPECT_EQ(counters.cache_hits.load(), 1u);
  EXPECT_EQ(check_index_file(game_, "mods/none.jar", cache), std::nullopt);
  EXPECT_EQ(check_index_file(game_, "mods/dir.jar", cache), std::nullopt);
  EXPECT_EQ(check_index_file(game_, "mods/out.jar", cache), std::nullopt);
  EXPECT_EQ(check_index_file(game_, "../outside/x", cache), std::nullopt);
  EXPECT_EQ(cache.cache.entries.size(), 1u);
}

TEST_F(SyncPlanTest, FileDigests) {
  write("empty", "");
  write("big", std::string(600 * 1024, 'z'));
  EXPECT_EQ(file_sha256_hex(game_ / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_sha256_hex(game_ / "big"), test::sha256_hex(std::string(600 * 1024, 'z')));
  auto missing = file_sha256_hex(game_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  const std::tuple<const char*, const char*, bool> cases[] = {
      {"abc", "ABC", true}, {"abc", "abd", false}, {"abc", "abcd", false}, {"", "", true}, {"é", "É", false},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(digests_equal(a, b), equal) << a << " " << b;
}

}  // namespace
}  // namespace tarvelin::minecraft
