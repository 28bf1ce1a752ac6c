// The list and text rules of the tuning clean-up: what is kept, how it is rewritten, what is
// dropped, and that none of it is logged.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "launcher/tuning_support.hpp"

namespace tarvelin {
namespace {

using test::doc;
using test::TuningLog;
using Texts = std::vector<std::string>;

// The cleaned section after putting `value` into `section`.`field`.
Tuning with_field(std::string_view section, std::string_view field, const nlohmann::json& value) {
  // Builds a document with this one field set, so whatever else the result holds comes from
  // defaults.
  nlohmann::json document = nlohmann::json::object();
  document[std::string(section)][std::string(field)] = value;
  // Has to exist before the parse to catch its lines. Because the check sits in this helper, each
  // test that goes through it also proves that its dropped values are not logged.
  TuningLog log;
  Tuning t = parse_tuning(document);
  EXPECT_TRUE(log.lines().empty()) << "filters drop silently: " << document.dump();
  return t;
}

// Used to reach length limits exactly. The count is in units and not in bytes: repeat("a/", 70) is
// 140 bytes long.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A digest of exactly 64 lower-case hex digits. Rows cut or lengthen it by one to get 63 and 65.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(AnticheatFilters, ProcessNamesAreNormalisedOrDropped) {
  struct Case {
    Texts given;
    Texts kept;
  };
  // A name is trimmed and lower-cased, then loses ".exe" as often as it ends with it. The length
  // is judged on what is left, from 3 to 64: 64 letters plus ".exe" pass, while "a.exe" shrinks to
  // one letter and is dropped. A path separator drops the entry, and names that become equal are
  // both kept.
  const Case cases[] = {
      {{"  CheatEngine.EXE  "}, {"cheatengine"}},
      {{"hack.exe.exe"}, {"hack"}},
      {{"Hack.Exe.EXE"}, {"hack"}},
      {{"a.exe", "ab", ".exe", ".exe.exe", ""}, {}},
      {{"abc"}, {"abc"}},
      {{"dir/tool", "dir\\tool", "/abc"}, {}},
      // Judged after a second trim, kept as it was before it.
      {{"ab .exe"}, {}},
      {{"abc .exe"}, {"abc "}},
      {{"ЧИТ.EXE"}, {"чит"}},
      {{"ẞTOOL"}, {"ßtool"}},
      {{repeat("x", 64), repeat("y", 65), repeat("z", 64) + ".exe"}, {repeat("x", 64), repeat("z", 64)}},
      {{"abc", "ABC.exe"}, {"abc", "abc"}},
  };
  // Both process lists have to follow the same rules, so each row is run through one and then the
  // other.
  for (const Case& c : cases) {
    Tuning t = with_field("anticheat", "extra_processes", c.given);
    EXPECT_EQ(t.anticheat.extra_processes, c.kept) << nlohmann::json(c.given).dump();
    t = with_field("anticheat", "ignored_processes", c.given);
    EXPECT_EQ(t.anticheat.ignored_processes, c.kept) << nlohmann::json(c.given).dump();
  }
}

TEST(AnticheatFilters, ListsKeepTheirFirstKeptEntriesUpToTheirLimit) {
  struct Case {
    const char* field;
    std::string valid_prefix;  // entries are this plus a number
    std::string invalid;
    std::size_t limit;
  };
  // Each invalid entry breaks a rule of its own list: "x" and "ab" are too short, and "a/b" holds
  // a separator.
  const Case cases[] = {
      {"extra_processes", "proc", "x", 200},
      {"ignored_processes", "proc", "a/b", 200},
      {"bypass_nicknames", "Nick_", "ab", 500},
  };
  for (const Case& c : cases) {
    nlohmann::json list = nlohmann::json::array();
    // The bad entries go first so that the limit is shown to count kept entries. If they used up
    // places, the last process name would be "proc189" and not "proc199".
    for (int i = 0; i < 10; ++i) list.push_back(c.invalid);
    for (std::size_t i = 0; i < c.limit + 50; ++i) list.push_back(cat(c.valid_prefix, i));
    Tuning t = with_field("anticheat", c.field, list);
    const Texts& kept = std::string_view(c.field) == "extra_processes"     ? t.anticheat.extra_processes
                        : std::string_view(c.field) == "ignored_processes" ? t.anticheat.ignored_processes
                                                                           : t.anticheat.bypass_nicknames;
    // Stops here on a wrong size, as front and back may not be called on an empty list.
    ASSERT_EQ(kept.size(), c.limit) << c.field;
    EXPECT_EQ(kept.front(), cat(c.valid_prefix, 0)) << c.field;
    EXPECT_EQ(kept.back(), cat(c.valid_prefix, c.limit - 1)) << c.field;
  }

  nlohmann::json packs = nlohmann::json::array();
  packs.push_back({{"sha256", "short"}});
  // All 550 entries share one digest, so the 500 expected also show that packs are not merged by
  // digest. The names tell which ones were kept.
  for (int i = 0; i < 550; ++i) packs.push_back({{"sha256", kDigest}, {"name", cat("p", i)}});
  Tuning t = with_field("anticheat", "allowed_resourcepacks", packs);
  ASSERT_EQ(t.anticheat.allowed_resourcepacks.size(), 500u);
  EXPECT_EQ(t.anticheat.allowed_resourcepacks.front().name, "p0");
  EXPECT_EQ(t.anticheat.allowed_resourcepacks.back().name, "p499");
}

TEST(AnticheatFilters, WatchDirsKeepKnownFoldersWithoutRepeatsInARow) {
  struct Case {
    Texts given;
    Texts kept;
  };
  // A repeat is dropped when it directly follows the same kept folder; "mods" after
  // "resourcepacks" therefore appears again. Names are not trimmed or resolved as paths, so "
  // mods", "mods/" and "../mods" are dropped.
  const Case cases[] = {
      {{"Mods", "mods", "mods", "saves", "resourcepacks", "mods"}, {"mods", "resourcepacks", "mods"}},
      {{"texturepacks", "texturepacks", "resourcepacks", "resourcepacks"}, {"texturepacks", "resourcepacks"}},
      {{" mods", "mods/", "../mods", "config"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_field("anticheat", "watch_dirs", c.given).anticheat.watch_dirs, c.kept)
        << nlohmann::json(c.given).dump();
  }
}

TEST(AnticheatFilters, BypassNicknamesAreAsciiNamesOfThreeToSixteen) {
  // The two alphabet entries are 16 and 17 letters long, on either side of the limit. A name with
  // a leading blank is dropped and not trimmed, and the repeated "Steve" stays twice.
  Tuning t = with_field("anticheat", "bypass_nicknames",
                        Texts{"Player_01", "ab", "abc", "Игрок", "has blank", " Steve", "abcdefghijklmnop",
                              "abcdefghijklmnopq", "name-dash", "Steve", "Steve"});
  EXPECT_EQ(t.anticheat.bypass_nicknames, (Texts{"Player_01", "abc", "abcdefghijklmnop", "Steve", "Steve"}));
}

TEST(AnticheatFilters, AllowedPacksNeedAFullHexDigest) {
  std::string upper = kDigest;
  // The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
  // values, which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Entries may be objects or arrays read by position, in which the name can be left out. The
  // digest is trimmed and lower-cased before it is judged, but the name keeps its blanks. Digests
  // of 63 or 65 digits or with a "g" drop the entry, and an undeclared member does not.
  nlohmann::json packs = nlohmann::json::array({
      {{"sha256", "  " + upper + "\t"}, {"name", " Pack One "}},
      {{"sha256", kDigest.substr(1)}, {"name", "63 digits"}},
      {{"sha256", kDigest + "0"}, {"name", "65 digits"}},
      {{"sha256", kDigest.substr(1) + "g"}, {"name", "not hex"}},
      nlohmann::json::array({kDigest}),
      nlohmann::json::array({kDigest, "named"}),
      {{"sha256", kDigest}, {"name", "extra members"}, {"size", 5}},
  });
  Tuning t = with_field("anticheat", "allowed_resourcepacks", packs);
  EXPECT_EQ(t.anticheat.allowed_resourcepacks, (std::vector<ReservePack>{
                                                   {kDigest, " Pack One "},
                                                   {kDigest, ""},
                                                   {kDigest, "named"},
                                                   {kDigest, "extra members"},
                                               }));
}

TEST(LaunchFilters, NickCharsAfterStartAllowNicksAndVerifyId) {
  struct TextCase {
    const char* field;
    std::string given;
    std::string kept;
  };
  // A bad nick_chars or after_start is replaced whole by its default. For nick_chars, 40
  // characters pass and 41 do not. force_verify_id is instead stripped of unsuitable characters
  // and then cut to 64. That order matters: "a/" 70 times leaves 70 letters and so gives 64,
  // whereas cutting first would leave 32.
  const TextCase texts[] = {
      {"nick_chars", "A-Z", "A-Z"},
      {"nick_chars", "a-z0-9_-", "a-z0-9_-"},
      {"nick_chars", "A-Z.", "A-Za-z0-9_"},
      {"nick_chars", "A Z", "A-Za-z0-9_"},
      {"nick_chars", "A-Z]", "A-Za-z0-9_"},
      {"nick_chars", "\\d", "A-Za-z0-9_"},
      {"nick_chars", "", "A-Za-z0-9_"},
      {"nick_chars", repeat("a", 40), repeat("a", 40)},
      {"nick_chars", repeat("a", 41), "A-Za-z0-9_"},
      {"nick_chars", "а-я", "A-Za-z0-9_"},
      {"after_start", "minimize", "minimize"},
      {"after_start", "Minimize", "keep"},
      {"after_start", " minimize", "keep"},
      {"after_start", "close", "keep"},
      {"after_start", "", "keep"},
      {"force_verify_id", "ab c/d#1.2-3_x", "abcd1.2-3_x"},
      {"force_verify_id", repeat("a", 70), repeat("a", 64)},
      {"force_verify_id", repeat("a/", 70), repeat("a", 64)},
      {"force_verify_id", "Проверка", ""},
      {"force_verify_id", "v2026.12", "v2026.12"},
  };
  for (const TextCase& c : texts) {
    LaunchTuning l = with_field("launch", c.field, c.given).launch;
    // Refers into `l`, which is why the section is held in a local for the rest of the turn.
    const std::string& got = std::string_view(c.field) == "nick_chars"    ? l.nick_chars
                             : std::string_view(c.field) == "after_start" ? l.after_start
                                                                          : l.force_verify_id;
    EXPECT_EQ(got, c.kept) << c.field << " = " << c.given;
  }

  // Blank entries and names of 33 characters are dropped, and 32 still pass. Unlike the bypass
  // nicknames, these may hold blanks and letters outside ASCII.
  Tuning t = with_field("launch", "allow_nicks",
                        Texts{"   ", "", repeat("n", 33), repeat("n", 32), " Steve", "Alex", "Alex", "Игрок"});
  EXPECT_EQ(t.launch.allow_nicks, (Texts{repeat("n", 32), " Steve", "Alex", "Alex", "Игрок"}))
      << "kept untrimmed, in order, with repeats";
}

TEST(JavaFilters, ArchiveEntriesMustNameAPlainArchiveUnderJava) {
  std::string upper = kDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string file;
    std::string sha256;
    bool valid;
  };
  // The file has to sit directly in "java/" and end in ".zip" or ".tar.gz". Two dots in a row
  // refuse it even inside a name, as in "jdk..zip". The longest accepted path is 5 + 111 + 4 = 120
  // bytes, and one more letter is too many. The digest may be in capitals but needs exactly 64 hex
  // digits.
  const Case cases[] = {
      {"java/jdk.zip", kDigest, true},
      {"java/OpenJDK21U-jre_x64_linux_hotspot_21.0.11+10.tar.gz", upper, true},
      {"java/" + repeat("a", 111) + ".zip", kDigest, true},  // 120 bytes
      {"java/" + repeat("a", 112) + ".zip", kDigest, false},
      {"java/sub/jdk.zip", kDigest, false},
      {"java/../jdk.zip", kDigest, false},
      {"java/jdk..zip", kDigest, false},
      {"java/jdk.7z", kDigest, false},
      {"java/jdk.tar", kDigest, false},
      {"java/", kDigest, false},
      {"java", kDigest, false},
      {"Java/jdk.zip", kDigest, false},
      {"/java/jdk.zip", kDigest, false},
      {"java\\jdk.zip", kDigest, false},
      {"java/jdk\\x.zip", kDigest, false},
      {"java/jdk 21.zip", kDigest, false},
      {"java/jdkä.zip", kDigest, false},
      {"java/jdk.zip", kDigest.substr(1), false},
      {"java/jdk.zip", kDigest + "a", false},
      {"java/jdk.zip", kDigest.substr(1) + "g", false},
      {"java/jdk.zip", "", false},
  };
  for (const Case& c : cases) {
    // The validity check is called directly first, and then through the parser for each system, so
    // the two cannot drift apart.
    EXPECT_EQ(is_valid_jre_file({c.file, c.sha256}), c.valid) << c.file << " " << c.sha256;
    // In the section, a bad entry becomes none and leaves everything else as it was.
    for (const char* os : {"windows", "linux", "macos"}) {
      // "jre-22" differs from the default "jre-21". If a bad archive reset the whole section, the
      // folder name would reveal it.
      nlohmann::json document = doc(R"({"java": {"dir_name": "jre-22"}})");
      document["java"][os] = {{"file", c.file}, {"sha256", c.sha256}};
      TuningLog log;
      JavaTuning j = parse_tuning(document).java;
      EXPECT_TRUE(log.lines().empty());
      EXPECT_EQ(j.dir_name, "jre-22");
      const std::optional<JreFile>& entry =
          std::string_view(os) == "windows" ? j.windows : std::string_view(os) == "linux" ? j.linux : j.macos;
      EXPECT_EQ(entry.has_value(), c.valid) << os << " " << c.file;
      if (entry) {
        // Capitals in the digest are kept here, whereas the digests of allowed packs are
        // lower-cased. Code comparing this one has to allow for either case.
        EXPECT_EQ(*entry, (JreFile{c.file, c.sha256})) << "kept as given";
      }
    }
  }
}

TEST(JavaFilters, FolderNameAndVersionTexts) {
  struct Case {
    const char* field;
    std::string given;
    std::string kept;
  };
  // The default version line, expected back whenever the given text is blank or too long.
  const std::string version = "openjdk version \"21.0.11\" 2026-04-21 LTS";
  // A folder name may have 24 characters: "jre-" plus 20 letters passes, plus 21 falls back to
  // "jre-21". The two other texts may have up to 200. Blanks alone count as no text, but a filled
  // text keeps its surrounding blanks, as " 21.0.12 " shows.
  const Case cases[] = {
      {"dir_name", "jre-21-b", "jre-21-b"},
      {"dir_name", "jre-", "jre-"},
      {"dir_name", "jre-" + repeat("a", 20), "jre-" + repeat("a", 20)},
      {"dir_name", "jre-" + repeat("a", 21), "jre-21"},
      {"dir_name", "jre", "jre-21"},
      {"dir_name", "JRE-21", "jre-21"},
      {"dir_name", "jre-21/x", "jre-21"},
      {"dir_name", "jre-21 x", "jre-21"},
      {"dir_name", "jdk-21", "jre-21"},
      {"dir_name", "jre-21_b.1", "jre-21_b.1"},
      {"version_line", " \t ", version},
      {"version_line", "", version},
      {"version_line", repeat("v", 200), repeat("v", 200)},
      {"version_line", repeat("v", 201), version},
      {"version_line", " 21.0.12 ", " 21.0.12 "},
      {"runtime_marker", "   ", "Temurin-21.0.11+10"},
      {"runtime_marker", repeat("m", 201), "Temurin-21.0.11+10"},
      {"runtime_marker", "Temurin-21.0.12+7", "Temurin-21.0.12+7"},
  };
  for (const Case& c : cases) {
    JavaTuning j = with_field("java", c.field, c.given).java;
    // Picks the field the row has set. A row for another field would silently be compared with
    // runtime_marker, so a new field needs its own branch.
    const std::string& got = std::string_view(c.field) == "dir_name"       ? j.dir_name
                             : std::string_view(c.field) == "version_line" ? j.version_line
                                                                           : j.runtime_marker;
    EXPECT_EQ(got, c.kept) << c.field << " = " << c.given;
  }
}

TEST(JavaFilters, ThisBuildInstallsTheLinuxArchive) {
  // Each raw string piece ends with an opening quote and the next begins with the closing one, so
  // the digest ends up quoted. The archives are given by position, the file first and then the
  // digest.
  Tuning t = parse_tuning(doc(cat(R"({"java": {"windows": ["java/win.zip", ")", kDigest, R"("], "linux": ["java/linux.tar.gz", ")",
                                  kDigest, R"("], "macos": ["java/mac.tar.gz", ")", kDigest, R"("]}})")));
  // Asserted because the value is dereferenced on the next line.
  ASSERT_TRUE(target_jre_file(t.java));
  EXPECT_EQ(target_jre_file(t.java)->file, "java/linux.tar.gz");

  // The Windows and macOS entries are still set at this point, so an empty result shows that there
  // is no fallback to them.
  t.java.linux.reset();
  EXPECT_FALSE(target_jre_file(t.java)) << "another system's archive is never taken instead";
}

}  // namespace
}  // namespace tarvelin
