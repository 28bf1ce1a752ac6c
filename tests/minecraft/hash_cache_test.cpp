/*
 * Checks that the two state files of a game folder, .v3_hash_cache.json and .v3_archives.json, are
 * written byte for byte as expected and read back to equal records. The fixture gives a test its
 * game folder under a temporary home; the test saves or plants a file there, then compares raw
 * bytes or loaded contents. Damaged input must load as an empty state rather than a partial one,
 * and a save that can't write must leave nothing behind.
 */
#include "minecraft/hash_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>
#include <sstream>

#include "core/json.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are in the file, so comparisons are exact. A file that can't
// be opened gives an empty string, not an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of the statement, so the text is complete before the next
// load. Old contents are truncated, which lets the case loops reuse one name.
void write_all(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class StateFiles : public ::testing::Test {
 protected:
  StateFiles() : game_(home_.root() / "game") { fs::create_directories(game_); }
  // Declared before game_ because members are initialised in this order and game_ takes its path
  // from home_.root().
  test::TempHome home_;
  fs::path game_;
};

const std::string kDigest(64, 'a');

TEST_F(StateFiles, HashCacheRoundTripIsCompactAndOrdered) {
  HashCache cache;
  cache.entries["mods/a.jar"] = {12, 1700000000, kDigest};
  // Added second but expected first: entries are written in key order, and "config" sorts before
  // "mods". The quotes in the key must come out escaped.
  cache.entries["config/\"q\".toml"] = {0, 0, std::string(64, 'b')};
  save_hash_cache(game_, cache);
  EXPECT_EQ(read_all(game_ / ".v3_hash_cache.json"),
            R"({"entries":{"config/\"q\".toml":{"size":0,"mtime":0,"sha256":")" + std::string(64, 'b') +
                R"("},"mods/a.jar":{"size":12,"mtime":1700000000,"sha256":")" + kDigest + R"("}}})");
  EXPECT_FALSE(fs::exists(game_ / ".v3_hash_cache.json.tmp"));
  EXPECT_EQ(load_hash_cache(game_), cache);
}

// The saved text is the compact JSON of the record, for every kind of key and number.
TEST_F(StateFiles, HashCacheTextIsTheRecordsJson) {
  HashCache cache;
  EXPECT_EQ(hash_cache_text(cache), json::to_string(cache));
  cache.entries["mods/a.jar"] = {12, 1700000000, kDigest};
  cache.entries["config/\"q\"\\x.toml"] = {0, 0, std::string(64, 'b')};
  cache.entries[std::string("ctl/\x01\t\n\x7f", 8)] = {std::numeric_limits<std::uint64_t>::max(), 1, "ABC"};
  cache.entries["моды/ü.jar"] = {1, 2, ""};
  // Neither string is valid UTF-8: 0xff never occurs in it, 0xc3 lacks its second byte, and e2 82
  // is a three-byte character cut after two. Both writers must treat such bytes alike.
  cache.entries[std::string("bad/\xff\xc3", 6)] = {3, 4, std::string("\xe2\x82", 2)};
  EXPECT_EQ(hash_cache_text(cache), json::to_string(cache));
  // Enough entries for the text to be written in several pieces.
  for (std::uint64_t i = 0; i < 10000; ++i) cache.entries["mods/m" + std::to_string(i) + ".jar"] = {i, i * 7, kDigest};
  EXPECT_EQ(hash_cache_text(cache), json::to_string(cache));
  save_hash_cache(game_, cache);
  EXPECT_EQ(read_all(game_ / ".v3_hash_cache.json"), json::to_string(cache));
}

TEST_F(StateFiles, HashCacheLoadsEmptyOnAnyFault) {
  const std::string entry = R"({"size":1,"mtime":2,"sha256":"x"})";
  struct Case {
    const char* name;
    std::string text;
    std::size_t entries;
  };
  // One bad entry empties the whole cache: in the case without mtime, entry a is good, yet 0
  // entries are expected, not 1. Unknown top-level keys and positional arrays still load.
  const Case cases[] = {
      {"no entries key", R"({"other":1})", 0},
      {"extra top-level key", R"({"v":9,"entries":{"a":)" + entry + "}}", 1},
      {"array forms", R"([{"a":[1,2,"x"]}])", 1},
      {"empty array", "[]", 0},
      {"entry lacks mtime", R"({"entries":{"a":)" + entry + R"(,"b":{"size":1,"sha256":"x"}}})", 0},
      {"short entry array", R"({"entries":{"a":[1,2]}})", 0},
      {"negative size", R"({"entries":{"a":{"size":-1,"mtime":2,"sha256":"x"}}})", 0},
      {"repeated field", R"({"entries":{"a":{"size":1,"size":1,"mtime":2,"sha256":"x"}}})", 0},
      {"wrong type", R"({"entries":[]})", 0},
      {"trailing text", R"({"entries":{}} x)", 0},
      {"cut off", R"({"entries":{"a":)", 0},
      {"white space after", "{\"entries\":{\"a\":" + entry + "}}\n\t ", 1},
      {"byte-order mark", "\xEF\xBB\xBF{\"entries\":{}}", 0},
  };
  for (const auto& c : cases) {
    write_all(game_ / ".v3_hash_cache.json", c.text);
    EXPECT_EQ(load_hash_cache(game_).entries.size(), c.entries) << c.name;
  }
  fs::remove(game_ / ".v3_hash_cache.json");
  EXPECT_TRUE(load_hash_cache(game_).entries.empty());
}

TEST_F(StateFiles, ArchiveStateIsFiveLinesForTwoKeys) {
  ArchiveState state{{"a", "d1"}, {"b", "D2"}};
  save_archive_state(game_, state);
  EXPECT_EQ(read_all(game_ / ".v3_archives.json"), "{\n  \"a\": \"d1\",\n  \"b\": \"D2\"\n}");
  EXPECT_EQ(load_archive_state(game_), state);
  save_archive_state(game_, {});
  EXPECT_EQ(read_all(game_ / ".v3_archives.json"), "{}");
  EXPECT_TRUE(load_archive_state(game_).empty());
}

TEST_F(StateFiles, ArchiveStateLoadsEmptyOnAnyFault) {
  // A repeated key is no fault: it counts once, and the check after the loop shows that the later
  // value wins. A single value that isn't a string empties the whole state.
  const std::pair<const char*, std::size_t> cases[] = {
      {R"({"a":"x","b":5})", 0}, {R"({"a":null})", 0}, {R"(["a"])", 0}, {R"({"a":"x"} {})", 0},
      {R"({"a":"x","a":"y"})", 1}, {"  {\"a\":\"x\"}  ", 1},
  };
  for (const auto& [text, size] : cases) {
    write_all(game_ / ".v3_archives.json", text);
    EXPECT_EQ(load_archive_state(game_).size(), size) << text;
  }
  write_all(game_ / ".v3_archives.json", R"({"a":"x","a":"y"})");
  EXPECT_EQ(load_archive_state(game_).at("a"), "y");
}

TEST_F(StateFiles, ArchiveStateKeepsTheFilesAnUnpackWrote) {
  using Files = std::map<std::string, std::vector<std::string>>;
  struct Case {
    const char* name;
    ArchiveState state;
    const char* text;  // as saved
    Files loaded;      // the files read back
  };
  const Files two = {{"a", {"config/x.toml", "config/ui/y.json"}}};
  ArchiveState with_files{{"a", "d1"}, {"b", "D2"}};
  // One recorded file list switches the whole file to the record form, so b is saved as an object
  // too, without a files key.
  with_files.extracted = two;
  ArchiveState none_written{{"a", "d1"}};
  // An empty list differs from no list: it is saved as an empty files array and must load as a
  // present key with no files.
  none_written.extracted["a"] = {};
  ArchiveState orphan{{"a", "d1"}};
  orphan.extracted["gone"] = {"z"};
  const Case cases[] = {
      {"files of one archive; the other has none recorded", with_files,
       "{\n  \"a\": {\"sha256\":\"d1\",\"files\":[\"config/x.toml\",\"config/ui/y.json\"]},\n"
       "  \"b\": {\"sha256\":\"D2\"}\n}",
       two},
      {"an unpack that wrote nothing", none_written, "{\n  \"a\": {\"sha256\":\"d1\",\"files\":[]}\n}", {{"a", {}}}},
      {"files of a forgotten archive are not saved", orphan, "{\n  \"a\": \"d1\"\n}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_archive_state(game_, c.state);
    EXPECT_EQ(read_all(game_ / ".v3_archives.json"), c.text);
    ArchiveState loaded = load_archive_state(game_);
    using Digests = std::map<std::string, std::string>;
    // File lists are checked apart, on the next line, since the orphan case saves fewer of them
    // than c.state holds.
    EXPECT_EQ(static_cast<const Digests&>(loaded), static_cast<const Digests&>(c.state));
    EXPECT_EQ(loaded.extracted, c.loaded);
  }
  // A file of plain digests, as older launchers wrote it, reads as before: no files recorded.
  write_all(game_ / ".v3_archives.json", R"({"a":"x"})");
  EXPECT_TRUE(load_archive_state(game_).extracted.empty());
  // Records and plain digests never mix in one file; a record without its digest is damage.
  for (const char* bad : {R"({"a":"x","b":{"sha256":"y"}})", R"({"a":{"files":["f"]}})",
                          R"({"a":{"sha256":"y","files":"f"}})"}) {
    write_all(game_ / ".v3_archives.json", bad);
    EXPECT_TRUE(load_archive_state(game_).empty()) << bad;
  }
}

TEST_F(StateFiles, SavingIntoAReadOnlyFolderChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  HashCache cache;
  cache.entries["a"] = {1, 2, kDigest};
  // Read and search rights stay and write goes, so no file can be created here. The rights come
  // back before the check, which must find neither a state file nor a leftover temporary one.
  fs::permissions(game_, fs::perms::owner_read | fs::perms::owner_exec);
  save_hash_cache(game_, cache);
  save_archive_state(game_, {{"a", "b"}});
  fs::permissions(game_, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(game_));
}

TEST_F(StateFiles, SavingIntoAMissingFolderCreatesNothing) {
  HashCache cache;
  cache.entries["a"] = {1, 2, kDigest};
  // Neither save makes the folder it is given, so a caller must create it first if the state is to
  // be kept.
  save_hash_cache(game_ / "gone", cache);
  save_archive_state(game_ / "gone", {{"a", "b"}});
  EXPECT_FALSE(fs::exists(game_ / "gone"));
}

}  // namespace
}  // namespace tarvelin::minecraft
