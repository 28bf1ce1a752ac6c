/*
 * Checks how a live JSON document becomes a Tuning. Each section is read on its own, as an object
 * by key or an array by position; one that cannot be read falls back to its defaults and costs a
 * warning, and numbers out of range are then pulled in silently. The tests therefore usually look
 * at two results of a parse, the value and the lines a TuningLog recorded, with the log opened
 * before the call. The last test covers parse_anticheat_tuning, which reads one section and leaves
 * out the clean-up.
 */
#include "launcher/tuning.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.hpp"
#include "launcher/tuning_support.hpp"

namespace tarvelin {
namespace {

using test::doc;
using test::TuningLog;

// Written as literals on purpose. Tests that compare with Tuning{} follow a changed default
// without noticing, so a default has to be changed here as well.
TEST(TuningDefaults, EverySectionHoldsItsBuiltInValues) {
  const Tuning t;

  const AnticheatTuning& a = t.anticheat;
  // Switches are grouped, so a failure tells that one in the group is off but not which.
  EXPECT_TRUE(a.enabled && a.startup_check && a.runtime_check && a.deep_check && a.process_scan);
  EXPECT_TRUE(a.quarantine_packs && a.close_game && a.report);
  EXPECT_TRUE(a.extra_processes.empty() && a.ignored_processes.empty());
  EXPECT_EQ(a.watch_dirs, (std::vector<std::string>{"mods", "resourcepacks", "texturepacks"}));
  EXPECT_EQ(a.interval_secs, 5u);
  EXPECT_EQ(a.strikes, 3u);
  EXPECT_EQ(a.grace_secs, 30u);
  EXPECT_EQ(a.min_index_files, 50u);
  EXPECT_TRUE(a.bypass_nicknames.empty() && a.allowed_resourcepacks.empty());
  EXPECT_EQ(a.whitelist_cache_days, 14u);
  EXPECT_EQ(a, default_anticheat_tuning());

  const GateTuning& g = t.gate;
  EXPECT_TRUE(g.enabled);
  EXPECT_FALSE(g.stop_on_refusal);
  EXPECT_EQ(g.refusal_pause_secs, 4u);
  EXPECT_TRUE(g.heartbeat);
  EXPECT_EQ(g.heartbeat_secs, 45u);
  EXPECT_EQ(g.held_if_slower_secs, 5u);
  EXPECT_EQ(g.timeout_secs, 20u);
  EXPECT_TRUE(g.session_probe && g.close_game_on_kick && g.close_game_on_ban && g.revoke_on_exit && g.device_ban_check);

  EXPECT_TRUE(t.update.auto_update);
  EXPECT_TRUE(t.telemetry.events && t.telemetry.security && t.telemetry.crash_reports);

  const MemoryTuning& m = t.memory;
  // Comparing as one vector prints all seven sizes on a failure. The presets have to lie between
  // the first two values, 3584 and 12288, since otherwise cleaning would move them and an empty
  // document would no longer equal Tuning{}.
  EXPECT_EQ((std::vector<std::uint32_t>{m.min_mb, m.max_mb, m.default_mb, m.high_system_mb, m.high_system_default_mb,
                                        m.optimal_min_mb, m.optimal_max_mb}),
            (std::vector<std::uint32_t>{3584, 12288, 5120, 16384, 6144, 6144, 8192}));

  const LaunchTuning& l = t.launch;
  EXPECT_FALSE(l.blocked);
  EXPECT_EQ(l.block_until, "");
  EXPECT_TRUE(l.allow_nicks.empty());
  EXPECT_EQ(l.nick_min, 3u);
  EXPECT_EQ(l.nick_max, 16u);
  EXPECT_EQ(l.nick_chars, "A-Za-z0-9_");
  EXPECT_EQ(l.after_start, "keep");
  EXPECT_TRUE(l.show_after_exit);
  EXPECT_EQ(l.force_verify_id, "");
  EXPECT_FALSE(l.emergency_start);
  EXPECT_FALSE(l.start_maximized);

  const JavaTuning& j = t.java;
  EXPECT_EQ(j.dir_name, "jre-21");
  EXPECT_EQ(j.version_line, "openjdk version \"21.0.11\" 2026-04-21 LTS");
  // The text adds up to 7+1+7+1+9+1+10+1+3 = 40 characters. The two inner quotes count, while the
  // backslashes exist only in the source.
  EXPECT_EQ(j.version_line.size(), 40u);
  EXPECT_EQ(j.runtime_marker, "Temurin-21.0.11+10");
  // The three platform files are optional, and by default none is set.
  EXPECT_FALSE(j.windows || j.linux || j.macos);
  EXPECT_EQ(j, default_java_tuning());

  EXPECT_EQ(t.sync.parallel, 8u);
  EXPECT_EQ(t.sync.retries, 3u);
}

// An absent section is no error. The same defaults also result from a bad section, so the empty
// log is what tells the two apart.
TEST(ParseTuning, DocumentsWithoutReadableSectionsGiveTheDefaultsQuietly) {
  // A null section counts as absent, and so does a null platform file. A null in an ordinary field
  // is different: it makes the section unreadable, as the cases further down show. An empty array
  // sets no positions, and a root that is not an object has no sections to offer.
  const char* documents[] = {
      "{}",
      "[]",
      "[1, 2]",
      "\"gate\"",
      "null",
      "42",
      R"({"anticheat": null, "gate": null, "update": null, "telemetry": null, "memory": null, "launch": null,
          "java": null, "sync": null})",
      R"({"anticheat": {}, "gate": {}, "update": {}, "telemetry": {}, "memory": {}, "launch": {}, "java": {},
          "sync": {}})",
      R"({"anticheat": [], "gate": [], "update": [], "telemetry": [], "memory": [], "launch": [], "java": [],
          "sync": []})",
      // Names are case-sensitive, and sections inside "settings" are not sections.
      R"({"Gate": {"enabled": false}, "SYNC": [1], "settings": {"gate": {"enabled": false}}})",
      R"({"java": {"windows": null}})",
  };
  for (const char* text : documents) {
    TuningLog log;
    EXPECT_EQ(parse_tuning(doc(text)), Tuning{}) << text;
    EXPECT_TRUE(log.lines().empty()) << text;
  }
}

// An array fills the fields from the front and may stop early, leaving the rest at their defaults.
TEST(ParseTuning, ReadsObjectsByKeyAndArraysByPosition) {
  TuningLog log;
  // The fourth java element is itself positional, a file followed by its digest, and lands in
  // windows.
  Tuning t = parse_tuning(doc(R"({
    "anticheat": [false, true, false, true, false],
    "gate": {"enabled": false, "no_such_field": [1, 2, 3], "timeout_secs": 30},
    "update": [false],
    "telemetry": [false],
    "memory": [4096],
    "launch": {"blocked": true, "block_until": " 2026-12-31T23:00:00Z ", "emergency_start": true},
    "java": ["jre-21-b", "version X", "marker Y", ["java/a.zip", "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789"]],
    "sync": [16, 5]
  })"));
  EXPECT_TRUE(log.lines().empty());

  // Built from the defaults with positions 0, 2 and 4 switched off. The two true values in the
  // array equal the defaults and need no line of their own.
  AnticheatTuning a;
  a.enabled = false;
  a.runtime_check = false;
  a.process_scan = false;
  EXPECT_EQ(t.anticheat, a) << "five switches set by position, the rest at defaults";

  GateTuning g;
  g.enabled = false;
  g.timeout_secs = 30;
  EXPECT_EQ(t.gate, g) << "unknown members are ignored";

  EXPECT_FALSE(t.update.auto_update);
  EXPECT_FALSE(t.telemetry.events);
  EXPECT_TRUE(t.telemetry.security);
  EXPECT_TRUE(t.telemetry.crash_reports);

  // The raised minimum moves nothing else, because the smallest default preset, 5120, still lies
  // above 4096.
  MemoryTuning m;
  m.min_mb = 4096;
  EXPECT_EQ(t.memory, m);

  EXPECT_TRUE(t.launch.blocked);
  EXPECT_EQ(t.launch.block_until, " 2026-12-31T23:00:00Z ") << "the end of a block is kept as given";
  EXPECT_TRUE(t.launch.emergency_start);
  EXPECT_EQ(t.launch.nick_chars, "A-Za-z0-9_");

  EXPECT_EQ(t.java.dir_name, "jre-21-b");
  EXPECT_EQ(t.java.version_line, "version X");
  EXPECT_EQ(t.java.runtime_marker, "marker Y");
  ASSERT_TRUE(t.java.windows);
  EXPECT_EQ(t.java.windows->file, "java/a.zip");
  // The java array ends after its fourth element, so the other two platforms stay unset.
  EXPECT_FALSE(t.java.linux || t.java.macos);

  EXPECT_EQ(t.sync.parallel, 16u);
  EXPECT_EQ(t.sync.retries, 5u);

  // Sections come from the whole-document value, where a repeated key has kept its last value.
  EXPECT_EQ(parse_tuning(doc(R"({"gate": {"timeout_secs": 30, "timeout_secs": 40}})")).gate.timeout_secs, 40u);
  EXPECT_TRUE(log.lines().empty());
}

// One non-default value in every section, so a bad section can be shown to cost only itself.
constexpr std::string_view kEverySectionSet = R"({
  "anticheat": {"enabled": false, "interval_secs": 9},
  "gate": {"enabled": false, "timeout_secs": 30},
  "update": {"auto_update": false},
  "telemetry": {"security": false},
  "memory": {"min_mb": 4096},
  "launch": {"nick_min": 4, "nick_max": 12},
  "java": {"dir_name": "jre-22"},
  "sync": {"parallel": 4}
})";

// Puts one section back to its defaults, which is what a parse should give for a section it could
// not read. An unknown name is reported as a failure, because leaving the tuning unchanged would
// make the caller's comparison misleading.
void reset_section(Tuning& t, std::string_view name) {
  const Tuning defaults;
  if (name == "anticheat") t.anticheat = defaults.anticheat;
  else if (name == "gate") t.gate = defaults.gate;
  else if (name == "update") t.update = defaults.update;
  else if (name == "telemetry") t.telemetry = defaults.telemetry;
  else if (name == "memory") t.memory = defaults.memory;
  else if (name == "launch") t.launch = defaults.launch;
  else if (name == "java") t.java = defaults.java;
  else if (name == "sync") t.sync = defaults.sync;
  else ADD_FAILURE() << "no section " << name;
}

// A warning consists of this prefix, the reader's reason and the suffix below. The opening bracket
// belongs here and the closing one to the suffix, so the reason is exactly what stands between
// them.
std::string warn_line_prefix(std::string_view section) { return cat("[Live] Раздел ", section, " не разобран ("); }
constexpr std::string_view kWarnLineSuffix = "), действуют значения по умолчанию";

// Reading a section is all or nothing. A valid field next to a bad one is dropped with it, so
// "enabled": false beside a heartbeat of 45.0 still ends with the gate on.
TEST(ParseTuning, AnUnreadableSectionCostsOnlyItselfAndOneWarnLine) {
  struct Case {
    const char* section;
    const char* value;  // replaces that section in the document where every section is set
  };
  // Several cases sit close to accepted input. 7.0 and 1e2 are whole numbers but not written as
  // integers. 4294967296 is one past the 32-bit maximum and is refused, not clamped. A section
  // array may be short but not too long: three values are too many for sync, which has two fields.
  // A platform file given as an array needs exactly two elements, so both one and three fail.
  const Case cases[] = {
      {"anticheat", "true"},
      {"anticheat", "\"on\""},
      {"anticheat", "7"},
      {"anticheat", R"({"enabled": false, "interval_secs": 7.0})"},
      {"anticheat", R"({"interval_secs": -1})"},
      {"anticheat", R"({"strikes": 5000000000})"},
      {"anticheat", R"({"watch_dirs": null})"},
      {"anticheat", R"({"extra_processes": ["cheat", 42]})"},
      {"anticheat", R"({"bypass_nicknames": "Steve"})"},
      {"anticheat", R"({"allowed_resourcepacks": [{"name": "no digest"}]})"},
      {"anticheat", R"({"allowed_resourcepacks": [[]]})"},
      {"anticheat", R"({"allowed_resourcepacks": [["a", "b", "c"]]})"},
      {"anticheat", R"({"allowed_resourcepacks": ["abc"]})"},
      {"anticheat", R"({"allowed_resourcepacks": [{"sha256": "abc", "name": 5}]})"},
      {"anticheat", "[true, true, true, true, true, [], [], [], 5, 3, 30, 50, true, true, true, [], [], 14, 1]"},
      {"gate", "\"on\""},
      {"gate", R"({"enabled": false, "heartbeat_secs": 45.0})"},
      {"gate", R"({"heartbeat_secs": 1e2})"},
      {"gate", R"({"enabled": "false"})"},
      {"gate", R"({"timeout_secs": null})"},
      {"update", R"({"auto_update": null})"},
      {"telemetry", "[1]"},
      {"memory", R"({"min_mb": 4096, "optimal_max_mb": 4294967296})"},
      {"memory", R"({"max_mb": -1})"},
      {"launch", R"({"blocked": true, "allow_nicks": "Steve"})"},
      {"launch", R"({"nick_min": 3.5})"},
      {"launch", R"({"nick_chars": null})"},
      {"java", R"({"windows": {"file": "java/jdk.zip"}})"},
      {"java", R"({"windows": ["java/jdk.zip"]})"},
      {"java", R"({"linux": ["java/jdk.zip", "ab", "cd"]})"},
      {"java", R"({"macos": {"file": 5, "sha256": "ab"}})"},
      {"java", R"({"windows": "java/jdk.zip"})"},
      {"java", R"({"dir_name": null})"},
      {"java", R"({"version_line": 21})"},
      {"sync", "[8, 3, 1]"},
      {"sync", R"({"retries": 4294967296})"},
  };
  // Parsed once as the common baseline; each case differs from it in a single section.
  const Tuning every_set = parse_tuning(doc(kEverySectionSet));
  for (const Case& c : cases) {
    SCOPED_TRACE(cat(c.section, ": ", c.value));
    // Built anew for every case, since the next line overwrites a section and the damage must not
    // carry over.
    nlohmann::json document = doc(kEverySectionSet);
    document[c.section] = doc(c.value);
    TuningLog log;
    Tuning t = parse_tuning(document);

    // All sections but the damaged one keep their non-default values, so a parse that gave up on
    // the whole document would not match.
    Tuning expected = every_set;
    reset_section(expected, c.section);
    EXPECT_EQ(t, expected);

    auto lines = log.lines();
    // Fatal, because the lines below index the first element. A second line would mean that one
    // bad section was reported twice or that a good one was reported too.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    const std::string& line = lines[0].message;
    std::string prefix = warn_line_prefix(c.section);
    EXPECT_TRUE(line.starts_with(prefix) && line.ends_with(kWarnLineSuffix)) << line;
    // Strictly longer than prefix and suffix together means that the reason is not empty.
    EXPECT_GT(line.size(), prefix.size() + kWarnLineSuffix.size()) << "the reader's reason is named: " << line;
  }
}

TEST(ParseTuning, WarnLinesNameTheReadersReason) {
  struct Case {
    const char* document;
    const char* reason_holds;
  };
  // Only a telling fragment of each reason is compared: the element count, the missing field or
  // the offending number. 45.0 has to appear with its fraction, since a plain 45 would not explain
  // the refusal.
  const Case cases[] = {
      {R"({"java": {"windows": ["java/jdk.zip"]}})", "2 elements"},
      {R"({"java": {"windows": {"file": "java/jdk.zip"}}})", "missing field `sha256`"},
      {R"({"gate": {"heartbeat_secs": 45.0}})", "45.0"},
      {R"({"sync": {"retries": 4294967296}})", "4294967296"},
  };
  for (const Case& c : cases) {
    TuningLog log;
    // The returned tuning is not needed here; the call is made for the line it logs.
    parse_tuning(doc(c.document));
    auto warns = log.at(log::Level::Warn);
    ASSERT_EQ(warns.size(), 1u) << c.document;
    EXPECT_NE(warns[0].find(c.reason_holds), std::string::npos) << warns[0];
  }
}

TEST(ParseTuning, WarnLinesComeInReadingOrder) {
  TuningLog log;
  // The document puts sync first, and nlohmann::json keeps its keys sorted, which would put java
  // before memory. The expected order matches neither, so it can only come from a fixed order of
  // reading the sections.
  Tuning t = parse_tuning(doc(R"({"sync": "x", "java": 1, "launch": {"nick_max": 20}, "gate": false, "anticheat": 0,
                                  "memory": [true]})"));
  std::vector<std::string> sections;
  // The names are collected in the order of the log lines. The inner list only recognises a
  // section and has no influence on the order of the result.
  for (const auto& line : log.at(log::Level::Warn)) {
    for (const char* name : {"anticheat", "gate", "memory", "java", "sync"}) {
      if (line.starts_with(warn_line_prefix(name))) sections.push_back(name);
    }
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"anticheat", "gate", "memory", "java", "sync"}));
  EXPECT_EQ(t.launch.nick_max, 20u) << "the readable section between them is kept";
}

// Every number the clean-up bounds, at and beyond its bounds.
TEST(ParseTuning, ClampsEveryNumberIntoItsRange) {
  using Get = std::function<std::uint64_t(const Tuning&)>;
  // Kept within 2 to 60. The largest 64-bit value has to be readable before it can be lowered to
  // 60, so this field takes more than 32 bits.
  const Get interval = [](const Tuning& t) { return t.anticheat.interval_secs; };
  // Kept within 1 to 20. Here 4294967295 is still read and lowered to 20, while a number too large
  // for 32 bits makes the whole section unreadable.
  const Get strikes = [](const Tuning& t) { return t.anticheat.strikes; };
  // Kept within 0 to 600. Zero is a valid setting and is not replaced by the default of 30.
  const Get grace = [](const Tuning& t) { return t.anticheat.grace_secs; };
  const Get min_index = [](const Tuning& t) { return t.anticheat.min_index_files; };
  const Get cache_days = [](const Tuning& t) { return t.anticheat.whitelist_cache_days; };
  const Get pause = [](const Tuning& t) { return t.gate.refusal_pause_secs; };
  // Kept within 10 to 600, so a document cannot ask for a heartbeat every few seconds: 5 becomes
  // 10.
  const Get heartbeat = [](const Tuning& t) { return t.gate.heartbeat_secs; };
  const Get held = [](const Tuning& t) { return t.gate.held_if_slower_secs; };
  const Get timeout = [](const Tuning& t) { return t.gate.timeout_secs; };
  // Kept within 1024 to 16384. It has to be settled first, because the other bounded sizes use the
  // cleaned minimum as their floor.
  const Get min_mb = [](const Tuning& t) { return t.memory.min_mb; };
  // Kept between the cleaned minimum and 65536. With min_mb 20000 and max_mb 16000 the minimum
  // drops to 16384 and the maximum rises to that same 16384, not to 20000.
  const Get max_mb = [](const Tuning& t) { return t.memory.max_mb; };
  // A preset is held between the cleaned minimum and maximum. With the default bounds, 1000
  // becomes 3584 and 20000 becomes 12288.
  const Get default_mb = [](const Tuning& t) { return t.memory.default_mb; };
  // Passes through unchanged, as the cases with 0 and 4294967295 show.
  const Get high_mb = [](const Tuning& t) { return t.memory.high_system_mb; };
  const Get high_default_mb = [](const Tuning& t) { return t.memory.high_system_default_mb; };
  const Get optimal_min = [](const Tuning& t) { return t.memory.optimal_min_mb; };
  // Its floor is the cleaned optimal minimum, so 9000 and 7000 become 9000 and 9000. A changed
  // bound also moves it when the document does not name it: min_mb 16384 with max_mb 1 leaves only
  // 16384, and the default 8192 is raised to that.
  const Get optimal_max = [](const Tuning& t) { return t.memory.optimal_max_mb; };
  const Get nick_min = [](const Tuning& t) { return t.launch.nick_min; };
  // Kept between the cleaned nick_min and 32. A nick_max of 0 becomes 3 under the default minimum,
  // but 16 when the document also asks for a nick_min of 20, which is itself lowered to 16.
  const Get nick_max = [](const Tuning& t) { return t.launch.nick_max; };
  const Get parallel = [](const Tuning& t) { return t.sync.parallel; };
  const Get retries = [](const Tuning& t) { return t.sync.retries; };
  // The getters return 64 bits so that fields of different widths fit into one table.
  struct Case {
    const char* document;
    Get get;
    std::uint64_t expected;
  };
  // Most fields appear with a value on a bound, which must survive, and one beyond it, which must
  // be moved. Several memory and nick cases name one field and check another, because their bounds
  // depend on each other.
  const Case cases[] = {
      {R"({"anticheat": {"interval_secs": 1}})", interval, 2},
      {R"({"anticheat": {"interval_secs": 2}})", interval, 2},
      {R"({"anticheat": {"interval_secs": 60}})", interval, 60},
      {R"({"anticheat": {"interval_secs": 18446744073709551615}})", interval, 60},
      {R"({"anticheat": {"strikes": 0}})", strikes, 1},
      {R"({"anticheat": {"strikes": 20}})", strikes, 20},
      {R"({"anticheat": {"strikes": 4294967295}})", strikes, 20},
      {R"({"anticheat": {"grace_secs": 0}})", grace, 0},
      {R"({"anticheat": {"grace_secs": 600}})", grace, 600},
      {R"({"anticheat": {"grace_secs": 601}})", grace, 600},
      {R"({"anticheat": {"min_index_files": 9}})", min_index, 10},
      {R"({"anticheat": {"min_index_files": 100000}})", min_index, 100000},
      {R"({"anticheat": {"min_index_files": 100001}})", min_index, 100000},
      {R"({"anticheat": {"whitelist_cache_days": 0}})", cache_days, 0},
      {R"({"anticheat": {"whitelist_cache_days": 61}})", cache_days, 60},
      {R"({"gate": {"refusal_pause_secs": 0}})", pause, 0},
      {R"({"gate": {"refusal_pause_secs": 30}})", pause, 30},
      {R"({"gate": {"refusal_pause_secs": 31}})", pause, 30},
      {R"({"gate": {"heartbeat_secs": 5}})", heartbeat, 10},
      {R"({"gate": {"heartbeat_secs": 10}})", heartbeat, 10},
      {R"({"gate": {"heartbeat_secs": 600}})", heartbeat, 600},
      {R"({"gate": {"heartbeat_secs": 100000}})", heartbeat, 600},
      {R"({"gate": {"held_if_slower_secs": 0}})", held, 1},
      {R"({"gate": {"held_if_slower_secs": 61}})", held, 60},
      {R"({"gate": {"timeout_secs": 0}})", timeout, 5},
      {R"({"gate": {"timeout_secs": 5}})", timeout, 5},
      {R"({"gate": {"timeout_secs": 120}})", timeout, 120},
      {R"({"gate": {"timeout_secs": 121}})", timeout, 120},
      {R"({"memory": {"min_mb": 512}})", min_mb, 1024},
      {R"({"memory": {"min_mb": 20000}})", min_mb, 16384},
      {R"({"memory": {"min_mb": 3584, "max_mb": 2048}})", max_mb, 3584},
      {R"({"memory": {"min_mb": 20000, "max_mb": 16000}})", max_mb, 16384},
      {R"({"memory": {"max_mb": 100000}})", max_mb, 65536},
      {R"({"memory": {"default_mb": 1000}})", default_mb, 3584},
      {R"({"memory": {"default_mb": 20000}})", default_mb, 12288},
      {R"({"memory": {"high_system_mb": 0}})", high_mb, 0},
      {R"({"memory": {"high_system_mb": 4294967295}})", high_mb, 4294967295},
      {R"({"memory": {"high_system_default_mb": 100}})", high_default_mb, 3584},
      {R"({"memory": {"high_system_default_mb": 99999}})", high_default_mb, 12288},
      {R"({"memory": {"optimal_min_mb": 100}})", optimal_min, 3584},
      {R"({"memory": {"optimal_min_mb": 9000, "optimal_max_mb": 7000}})", optimal_max, 9000},
      {R"({"memory": {"optimal_max_mb": 20000}})", optimal_max, 12288},
      {R"({"memory": {"min_mb": 16384, "max_mb": 1}})", optimal_max, 16384},
      {R"({"launch": {"nick_min": 0}})", nick_min, 1},
      {R"({"launch": {"nick_min": 20}})", nick_min, 16},
      {R"({"launch": {"nick_min": 10, "nick_max": 5}})", nick_max, 10},
      {R"({"launch": {"nick_max": 99}})", nick_max, 32},
      {R"({"launch": {"nick_max": 0}})", nick_max, 3},
      {R"({"launch": {"nick_min": 20, "nick_max": 0}})", nick_max, 16},
      {R"({"sync": {"parallel": 0}})", parallel, 1},
      {R"({"sync": {"parallel": 32}})", parallel, 32},
      {R"({"sync": {"parallel": 64}})", parallel, 32},
      {R"({"sync": {"retries": 0}})", retries, 1},
      {R"({"sync": {"retries": 10}})", retries, 10},
      {R"({"sync": {"retries": 11}})", retries, 10},
  };
  for (const Case& c : cases) {
    TuningLog log;
    EXPECT_EQ(c.get(parse_tuning(doc(c.document))), c.expected) << c.document;
    // A number out of range is corrected without a warning; warnings are kept for sections that
    // cannot be read.
    EXPECT_TRUE(log.lines().empty()) << "clamping is silent: " << c.document;
  }
}

TEST(ParseTuning, CleanedMemoryKeepsItsOrder) {
  // Whatever the document says, the cleaned presets lie inside the cleaned bounds.
  const char* documents[] = {
      R"({"memory": [1, 1, 1, 1, 1, 1, 1]})",
      R"({"memory": [4294967295, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295]})",
      R"({"memory": [8000, 4000, 100000, 0, 0, 7000, 6000]})",
      R"({"memory": [2000, 70000, 1, 5, 70000, 50000, 100]})",
  };
  // Seven ones pull both bounds and every preset to 1024. Seven maximum values give a minimum of
  // 16384, with the maximum and the presets at 65536. The other two documents mix sizes that
  // contradict each other, such as a maximum below the minimum.
  for (const char* text : documents) {
    MemoryTuning m = parse_tuning(doc(text)).memory;
    EXPECT_LE(1024u, m.min_mb) << text;
    EXPECT_LE(m.min_mb, 16384u) << text;
    EXPECT_LE(m.min_mb, m.max_mb) << text;
    EXPECT_LE(m.max_mb, 65536u) << text;
    // high_system_mb is left out because cleaning does not bound it, so it may lie outside the
    // minimum and maximum.
    for (std::uint32_t v : {m.default_mb, m.high_system_default_mb, m.optimal_min_mb, m.optimal_max_mb}) {
      EXPECT_LE(m.min_mb, v) << text;
      EXPECT_LE(v, m.max_mb) << text;
    }
    EXPECT_LE(m.optimal_min_mb, m.optimal_max_mb) << text;
  }
}

// parse_tuning would raise this interval from 1 to 2. A caller of the single-section reader gets
// the 1 and cannot rely on the cleaned ranges.
TEST(ParseAnticheatTuning, ReadsTheSectionWithoutCleaningIt) {
  TuningLog log;
  AnticheatTuning raw = parse_anticheat_tuning(doc(R"({"anticheat": {"interval_secs": 1, "watch_dirs": ["saves"]}})"));
  EXPECT_EQ(raw.interval_secs, 1u);
  // A list in the document replaces the default list and is not added to it, so the three built-in
  // directories are gone.
  EXPECT_EQ(raw.watch_dirs, (std::vector<std::string>{"saves"}));
  EXPECT_TRUE(log.lines().empty());

  // Falling back and warning work as in the full parse. The readable document above logged
  // nothing, so the single warning counted next belongs to this call.
  EXPECT_EQ(parse_anticheat_tuning(doc(R"({"anticheat": "off"})")), default_anticheat_tuning());
  ASSERT_EQ(log.at(log::Level::Warn).size(), 1u);
  EXPECT_TRUE(log.at(log::Level::Warn)[0].starts_with(warn_line_prefix("anticheat")));
}

}  // namespace
}  // namespace tarvelin
