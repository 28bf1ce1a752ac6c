// The anticheat index, the verdict on one file and the two text helpers.
#include "minecraft/anticheat.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/whitelist.hpp"
#include "support/child_process.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"
#include "utils/digest_memo.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;

// The entries share one made-up digest, so tests can use this index for paths, names and counts
// but not for matching content.
IndexV3 index_with(std::size_t files, std::vector<std::string> managed = {}) {
  IndexV3 index;
  for (std::size_t i = 0; i < files; ++i) index.files[cat("mods/m", i, ".jar")] = {std::string(64, 'a'), i};
  index.managed_files = std::move(managed);
  return index;
}

// Publishes a payload with this single entry. The name is what the log shows for the pack; the
// digest decides the match.
void allow_digest(const std::string& digest, const std::string& name) {
  publish_whitelist(WhitelistPayload{0, 0, 0, {}, {{digest, name}}}, "ok", "");
}

// The index, the whitelist, the settings and the remembered digests are global, so they are
// cleared both before and after a test.
class AnticheatIndexTest : public ::testing::Test {
 protected:
  AnticheatIndexTest() { forget(); }
  ~AnticheatIndexTest() override { forget(); }
  static void forget() {
    reset_anticheat_index_for_tests();
    WHITELIST.store(std::nullopt);
    WHITELIST_STATUS.store(std::nullopt);
    LIVE_SETTINGS.store(std::nullopt);
    // A digest kept from an earlier test must not answer for a file that this test writes.
    utils::forget_remembered_digests();
  }
  fs::path file(const std::string& rel, const std::string& content) const {
    test::write_text(home.root() / rel, content);
    return home.root() / rel;
  }

  test::TempHome home;
};

TEST_F(AnticheatIndexTest, PathKeys) {
  // Backslashes become slashes, leading slashes go and letters turn lower case by Unicode rules:
  // "\\\\Mods\\x" becomes "//Mods/x", then "mods/x". Double slashes and "." further inside the
  // path are kept, so this is no full path clean-up.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Mods\\Foo.JAR", "mods/foo.jar"},
      {"/mods/foo.jar", "mods/foo.jar"},
      {"\\\\Mods\\x", "mods/x"},
      {"mods//a/./B", "mods//a/./b"},
      {"ResourcePacks/ÀÉ Ω.zip", "resourcepacks/àé ω.zip"},
      {"İ", "i\xcc\x87"},
      {"Mods/ΟΣ", "mods/ος"},          // final sigma
      {"Mods/ΟΣ.JAR", "mods/οσ.jar"},  // a cased letter after it: not final
      {"/\\/Mods", "mods"},
      {"", ""},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(normalize_rel_path(path), key) << path;
}

TEST_F(AnticheatIndexTest, EnforcingNeedsEnoughEntriesCountingTheLockMod) {
  struct Case {
    std::size_t files;
    std::uint64_t min_index_files;
    bool enforcing;
    std::string line;
  };
  // The lock mod is counted on top of the files given: 49 + 1 = 50 meets a limit of 50, while 48 +
  // 1 = 49 does not. An index without files still reports 1.
  const std::vector<Case> cases = {
      {49, 50, true, "INFO [AntiCheat] In-Memory RAM Index обновлён: 50 файлов со сверкой содержимого"},
      {48, 50, false, "WARN [AntiCheat] Индекс сборки содержит всего 49 файлов, меры не применяются, только журнал"},
      {9, 10, true, "INFO [AntiCheat] In-Memory RAM Index обновлён: 10 файлов со сверкой содержимого"},
      {0, 10, false, "WARN [AntiCheat] Индекс сборки содержит всего 1 файлов, меры не применяются, только журнал"},
  };
  for (const auto& c : cases) {
    LiveSettings live;
    live.tuning.anticheat.min_index_files = c.min_index_files;
    // Stored before the rebuild, because the rebuild is what compares the count with this limit
    // and sets the enforcing flag.
    LIVE_SETTINGS.store(live);
    test::LogLines lines{std::string(kAnticheatTarget)};
    rebuild_anticheat_index(index_with(c.files));
    EXPECT_EQ(ANTICHEAT_ENFORCING.load(), c.enforcing) << c.files;
    std::vector<std::string> seen;
    // Cuts the target out of the line: the first word is kept, then the text from the space after
    // the first ": ". The "::" in the target does not match, as no space follows its colons.
    for (const auto& line : lines.lines()) seen.push_back(line.substr(0, line.find(' ')) + line.substr(line.find(": ") + 1));
    EXPECT_EQ(seen, std::vector<std::string>{c.line});
  }
}

TEST_F(AnticheatIndexTest, LockModEntryIsTheEmbeddedJar) {
  IndexV3 index = index_with(3);
  // Another spelling of the lock mod's own path, with a wrong digest and size. It normalises to
  // the same key, where the embedded jar must win.
  index.files["\\mods\\tarvelin_lock.jar"] = {std::string(64, 'f'), 5790};
  rebuild_anticheat_index(index);
  auto held = ANTICHEAT_INDEX.read();
  ASSERT_TRUE(held);
  const ExpectedFile lock = held->expected_files.at(std::string(kLockModKey));
  EXPECT_EQ(lock, (ExpectedFile{test::sha256_hex(lock_jar_bytes()), lock_jar_bytes().size()}));
  EXPECT_EQ(lock.size, lock_jar_size());
  // Three mods and the lock mod: the entry added above shares the lock mod's key and does not
  // count a second time.
  EXPECT_EQ(held->expected_files.size(), 4u);
  EXPECT_TRUE(held->known_names.contains("tarvelin_lock.jar"));
}

TEST_F(AnticheatIndexTest, MembershipVerdicts) {
  // Without an index there is nothing to judge against, so even an unknown file passes. The same
  // file is refused at the end of the test, once an index exists.
  EXPECT_EQ(check_whitelisted_file("mods/cheat.jar", "cheat.jar", file("mods/cheat.jar", "x")), FileVerdict::Allowed)
      << "no index yet";

  IndexV3 index = index_with(2);
  // Not a digest any file could have. The path is still allowed below, so membership is decided
  // without comparing content.
  index.files["mods/foo.jar"] = {"AB", 1};
  index.managed_files = {"Config\\Options.TXT"};
  rebuild_anticheat_index(index);
  // Nothing exists here, so a verdict that needed the content comes out as Unreadable, and Allowed
  // proves a match by path or name.
  const fs::path missing = home.root() / "missing";
  struct Case {
    std::string rel;
    std::string name;
    FileVerdict verdict;
  };
  // Where names keep their letter case only the exact spelling is the indexed entry; a case
  // variant is another file, judged by its content (here: none to read).
  const FileVerdict variant = platform::names_are_case_sensitive() ? FileVerdict::Unreadable : FileVerdict::Allowed;
  // The lock mod appears under resourcepacks, a path the index lacks, so its known name is what
  // lets it through.
  const std::vector<Case> cases = {
      {"Mods\\Foo.JAR", "Foo.JAR", variant},
      {"mods\\foo.jar", "foo.jar", FileVerdict::Allowed},
      {"/mods/foo.jar", "foo.jar", FileVerdict::Allowed},
      {"Config/Options.TXT", "Options.TXT", FileVerdict::Allowed},
      {"config/options.txt", "options.txt", variant},
      {"resourcepacks/tarvelin_lock.jar", "tarvelin_lock.jar", FileVerdict::Allowed},
      {"resourcepacks/TARVELIN_LOCK.JAR", "TARVELIN_LOCK.JAR", variant},
      {"mods/other.jar", "other.jar", FileVerdict::Unreadable},
  };
  for (const auto& c : cases) EXPECT_EQ(check_whitelisted_file(c.rel, c.name, missing), c.verdict) << c.rel;
  EXPECT_EQ(check_whitelisted_file("mods/cheat.jar", "cheat.jar", home.root() / "mods/cheat.jar"), FileVerdict::Unauthorized);
}

// Follows one pack through three stages: unknown, allowed by digest, then recorded as a launcher
// file whose name also covers other folders.
TEST_F(AnticheatIndexTest, AllowedByDigestThenByNameAcrossFolders) {
  const fs::path pack = file("resourcepacks/Faithful.zip", "pack bytes");
  const fs::path twin = file("mods/Faithful.zip", "other bytes");
  // Has the same bytes as the twin, so the outcome is the same even where the two names are one
  // file.
  const fs::path variant = file("mods/faithful.ZIP", "other bytes");
  rebuild_anticheat_index(index_with(5));
  EXPECT_EQ(check_whitelisted_file("mods/Faithful.zip", "Faithful.zip", twin), FileVerdict::Unauthorized);

  allow_digest(test::sha256_hex("pack bytes"), "Faithful 32x");
  test::LogLines lines{std::string(kAnticheatTarget)};
  ASSERT_EQ(check_whitelisted_file("resourcepacks/Faithful.zip", "Faithful.zip", pack), FileVerdict::Allowed);
  EXPECT_EQ(lines.at(log::Level::Info),
            std::vector<std::string>{cat("[AntiCheat] Файл разрешён подписанным вайтлистом: Faithful.zip = 'Faithful 32x' (",
                                         test::sha256_hex("pack bytes").substr(0, 16), "...)")});
  allow_launcher_file("resourcepacks/Faithful.zip");
  // The twin's bytes are on no list. It passes because the line before recorded the name as well
  // as the path.
  EXPECT_EQ(check_whitelisted_file("mods/Faithful.zip", "Faithful.zip", twin), FileVerdict::Allowed);
  EXPECT_EQ(check_whitelisted_file("mods/faithful.ZIP", "faithful.ZIP", variant),
            platform::names_are_case_sensitive() ? FileVerdict::Unauthorized : FileVerdict::Allowed)
      << "a case variant of a known name is another file where names keep their case";

  rebuild_anticheat_index(index_with(5));
  EXPECT_EQ(check_whitelisted_file("mods/Faithful.zip", "Faithful.zip", twin), FileVerdict::Unauthorized)
      << "names are forgotten by a rebuild";
  // The name is unknown and the file does not exist, so the remembered path alone gives this
  // verdict, even when written with a backslash.
  EXPECT_EQ(check_whitelisted_file("resourcepacks\\Faithful.zip", "x", home.root() / "nothing"), FileVerdict::Allowed)
      << "paths survive it";
}

// A folder has no content digest to look up. An unknown one is therefore Unauthorized and not
// Unreadable, while the lock mod's name admits even a folder.
TEST_F(AnticheatIndexTest, FoldersNeedAKnownName) {
  fs::create_directories(home.root() / "resourcepacks/Unpacked");
  fs::create_directories(home.root() / "resourcepacks/tarvelin_lock.jar");
  rebuild_anticheat_index(index_with(5));
  EXPECT_EQ(check_whitelisted_file("resourcepacks/Unpacked", "Unpacked", home.root() / "resourcepacks/Unpacked"),
            FileVerdict::Unauthorized);
  EXPECT_EQ(check_whitelisted_file("resourcepacks/tarvelin_lock.jar", "tarvelin_lock.jar",
                                   home.root() / "resourcepacks/tarvelin_lock.jar"),
            FileVerdict::Allowed);
}

TEST_F(AnticheatIndexTest, UnreadableAndNamelessEntries) {
  rebuild_anticheat_index(index_with(5));
  // A pipe with no writer would block a reader for good, so the check has to recognise it before
  // reading.
  const fs::path fifo = home.root() / "resourcepacks/pipe.zip";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    test::LogLines lines{std::string(kAnticheatTarget)};
    EXPECT_EQ(check_whitelisted_file("resourcepacks/pipe.zip", "pipe.zip", fifo), FileVerdict::Unreadable);
    EXPECT_EQ(lines.at(log::Level::Warn),
              std::vector<std::string>{"[AntiCheat] pipe.zip не прочитан (Not a regular file), вердикт отложен"});
  }

  const fs::path zero = home.root() / "resourcepacks/zero.zip";
  fs::create_symlink("/dev/zero", zero);
  // The type that counts is that of the link's target: a device is refused as unreadable, although
  // the link itself is named like a pack.
  EXPECT_EQ(check_whitelisted_file("resourcepacks/zero.zip", "zero.zip", zero), FileVerdict::Unreadable);

  const fs::path unnamed_pack = file("resourcepacks/\xff\xfe.zip", "allowed");
  allow_digest(test::sha256_hex("allowed"), "");
  test::LogLines fresh{std::string(kAnticheatTarget)};
  EXPECT_EQ(check_whitelisted_file("resourcepacks/", "", unnamed_pack), FileVerdict::Allowed);
  EXPECT_EQ(fresh.at(log::Level::Info).size(), 1u);
  EXPECT_NE(fresh.at(log::Level::Info).at(0).find("= '(без имени)'"), std::string::npos);

  // Neither this path, which is not valid UTF-8, nor the next, which ends in a slash, may leave a
  // record. Otherwise one allowed nameless pack would let other nameless files through.
  allow_launcher_file("resourcepacks/\xff\xfe.zip");
  allow_launcher_file("resourcepacks/");
  const fs::path cheat = file("mods/\xfe\xfd.jar", "cheat");
  EXPECT_EQ(check_whitelisted_file("mods/", "", cheat), FileVerdict::Unauthorized);
  EXPECT_FALSE(LAUNCHER_FILES.read()) << "neither call recorded anything";
}

// The pattern has to stand as a word of its own. A letter or digit beside it breaks the match,
// Cyrillic letters included, while a dot, hyphen, underscore, space or middle dot separates.
TEST_F(AnticheatIndexTest, ForbiddenNameMatches) {
  struct Case {
    std::string name;
    std::string pattern;
    bool match;
  };
  // In "cheatengine7.exe" the digit continues the word, so it does not match; in "vape_client.exe"
  // the underscore ends it, so it does.
  const std::vector<Case> cases = {
      {"cheatengine-x86_64.exe", "cheatengine", true},
      {"cheatengine7.exe", "cheatengine", false},
      {"vape_client.exe", "vape", true},
      {"my-injector.exe", "injector", true},
      {"superinjectorx.exe", "injector", false},
      {"cheat engine.exe", "cheat engine", true},
      {"injector", "injector", true},
      {"  injector .exe", "injector", true},
      {"inj.exe", "injector", false},
      {"injectorй.exe", "injector", false},
      {"йinjector.exe", "injector", false},
      {"injector·x", "injector", true},
      {"x.vape.exe", "vape", true},
      {"meteor.client.exe", "meteor", true},
      {"meteorite.exe", "meteor", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_forbidden_name(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
}

}  // namespace
}  // namespace tarvelin::minecraft
