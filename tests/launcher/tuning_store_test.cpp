// The live settings store: what readers get before and after an apply, when an apply is
// announced, the UI-text overrides, and a poisoned store.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/tuning.hpp"
#include "launcher/tuning_support.hpp"

namespace tarvelin {
namespace {

using test::doc;
using test::TuningLog;
using Overrides = std::map<std::string, std::string, std::less<>>;

// The summary shows four switches and nothing else, so a change to a timeout, a memory size or a
// Java setting announces this same text. Tests compare the whole message, including the order of
// the switches.
constexpr const char* kAllOn = "[Live] Настройки: античит true, гейт true, автообновление true, телеметрия true";

// Every reader, checked against one expected tuning.
void expect_readers(const LiveSettingsStore& store, const Tuning& expected) {
  // The whole value is compared first and then each section through its own reader, so a reader
  // wired to the wrong section fails on its own line.
  EXPECT_EQ(current_tuning(store), expected);
  EXPECT_EQ(anticheat_tuning(store), expected.anticheat);
  EXPECT_EQ(gate_tuning(store), expected.gate);
  EXPECT_EQ(update_tuning(store), expected.update);
  EXPECT_EQ(telemetry_tuning(store), expected.telemetry);
  EXPECT_EQ(memory_tuning(store), expected.memory);
  EXPECT_EQ(launch_tuning(store), expected.launch);
  EXPECT_EQ(java_tuning(store), expected.java);
  EXPECT_EQ(sync_tuning(store), expected.sync);
}

// Nearly every number here lies outside its range, so a reader that returned the document's raw
// values would be caught. Sections come both as objects and as positional arrays, because the
// store has to accept either form.
constexpr const char* kTuned = R"({
  "anticheat": {"enabled": false, "interval_secs": 1, "extra_processes": [" X.exe ", "Tool.EXE"]},
  "gate": {"enabled": false, "heartbeat_secs": 5},
  "update": [false],
  "telemetry": {"events": false},
  "memory": {"min_mb": 4096, "default_mb": 1},
  "launch": {"after_start": "minimize", "nick_max": 99},
  "java": {"dir_name": "jre-22", "linux": ["java/jre.tar.gz", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"]},
  "sync": [0, 99],
  "ui": {"launch.start": "Поехали"}
})";

// A store that has never been written to is a normal state. Its readers answer with the built-in
// values, and an override lookup answers with nothing rather than an empty string.
TEST(LiveSettingsStore, ReadsAsDefaultsUntilTheFirstApply) {
  LiveSettingsStore store;
  expect_readers(store, Tuning{});
  EXPECT_EQ(java_tuning(store), default_java_tuning());
  EXPECT_EQ(anticheat_tuning(store), default_anticheat_tuning());
  EXPECT_FALSE(ui_override(store, "launch.start"));
}

// The expected value comes from parse_tuning on the same text, so a clean-up mistake would change
// both sides alike. The literal checks in between pin the numbers independently.
TEST(LiveSettingsStore, ApplyThenEveryReaderSeesTheCleanedSections) {
  LiveSettingsStore store;
  TuningLog log;
  apply_live_settings(store, doc(kTuned));
  Tuning expected = parse_tuning(doc(kTuned));
  EXPECT_EQ(expected.anticheat.interval_secs, 2u);
  // "Tool.EXE" is lowercased and loses its extension, while " X.exe " leaves no entry at all.
  EXPECT_EQ(expected.anticheat.extra_processes, (std::vector<std::string>{"tool"}));
  EXPECT_EQ(expected.gate.heartbeat_secs, 10u);
  // The document's 1 is raised to its own min_mb of 4096, not to the built-in minimum of 3584.
  EXPECT_EQ(expected.memory.default_mb, 4096u);
  EXPECT_EQ(expected.launch.nick_max, 32u);
  // The positional [0, 99] gives parallel 0, raised to 1, and retries 99, lowered to 10.
  EXPECT_EQ(expected.sync.parallel, 1u);
  EXPECT_EQ(expected.sync.retries, 10u);
  expect_readers(store, expected);
  EXPECT_EQ(ui_override(store, "launch.start"), "Поехали");
  EXPECT_EQ(log.at(log::Level::Info),
            (std::vector<std::string>{"[Live] Настройки: античит false, гейт false, автообновление false, телеметрия false"}));
}

// The calls without a store argument have to work on LIVE_SETTINGS. Applying without one and then
// reading both ways shows that both forms share one object.
TEST(LiveSettingsStore, TheProcessWideStoreServesTheSameReaders) {
  apply_live_settings(doc(kTuned));
  Tuning expected = parse_tuning(doc(kTuned));
  expect_readers(LIVE_SETTINGS, expected);
  EXPECT_EQ(current_tuning(), expected);
  EXPECT_EQ(anticheat_tuning(), expected.anticheat);
  EXPECT_EQ(gate_tuning(), expected.gate);
  EXPECT_EQ(update_tuning(), expected.update);
  EXPECT_EQ(telemetry_tuning(), expected.telemetry);
  EXPECT_EQ(memory_tuning(), expected.memory);
  EXPECT_EQ(launch_tuning(), expected.launch);
  EXPECT_EQ(java_tuning(), expected.java);
  EXPECT_EQ(sync_tuning(), expected.sync);
  EXPECT_EQ(ui_override("launch.start"), "Поехали");
  EXPECT_FALSE(ui_override("launch.stop"));

  // Besides checking the replacement, this puts default values back into the process-wide store,
  // so the tuned ones do not stay behind for whatever runs later in the same process.
  apply_live_settings(doc("{}"));
  expect_readers(LIVE_SETTINGS, Tuning{});
  EXPECT_FALSE(ui_override("launch.start")) << "the overrides are replaced whole";
}

// An apply is compared with what the store held before, after cleaning, and UI text takes no part
// in that comparison.
TEST(LiveSettingsStore, AnnouncesOnlyChangesOfTheCleanedTuning) {
  struct Step {
    const char* document;
    std::vector<std::string> info;  // the INFO lines this apply logs
  };
  // The steps depend on their order, since each is judged against the one before. For example,
  // interval_secs 2 differs from the default 5 and is announced, the following 1 cleans to 2 and
  // is silent, and 3 is announced again. A null "linux" equals an absent one, so that step is
  // silent too. The closing "[]" reads as all defaults, which differs from the switched-off
  // sections before it.
  const Step steps[] = {
      // The first apply is announced even without any section.
      {"{}", {kAllOn}},
      {"{}", {}},
      {R"({"ui": {"a": "b"}})", {}},
      // A change the summary does not show is still a change.
      {R"({"gate": {"timeout_secs": 21}})", {kAllOn}},
      {R"({"gate": {"timeout_secs": 21}, "ui": {"a": "c"}})", {}},
      // Values that clean to the same number are the same.
      {R"({"gate": {"timeout_secs": 21}, "anticheat": {"interval_secs": 2}})", {kAllOn}},
      {R"({"gate": {"timeout_secs": 21}, "anticheat": {"interval_secs": 1}})", {}},
      {R"({"gate": {"timeout_secs": 21}, "anticheat": {"interval_secs": 3}})", {kAllOn}},
      {R"({"gate": {"timeout_secs": 21}, "anticheat": [false]})",
       {"[Live] Настройки: античит false, гейт true, автообновление true, телеметрия true"}},
      {R"({"update": {"auto_update": false}, "telemetry": [false], "gate": [false]})",
       {"[Live] Настройки: античит true, гейт false, автообновление false, телеметрия false"}},
      {R"({"update": {"auto_update": false}, "telemetry": [false], "gate": [false], "java": {"linux": null}})", {}},
      {"[]", {kAllOn}},
  };
  // The store outlives the loop because it carries the previous tuning, while each step opens a
  // new log so that it counts its own lines only.
  LiveSettingsStore store;
  for (const Step& step : steps) {
    TuningLog log;
    apply_live_settings(store, doc(step.document));
    EXPECT_EQ(log.at(log::Level::Info), step.info) << step.document;
    EXPECT_EQ(current_tuning(store), parse_tuning(doc(step.document))) << "stored whatever was announced";
  }
}

TEST(LiveSettingsStore, ABadSectionIsLoggedAndTheRestStillApplies) {
  LiveSettingsStore store;
  TuningLog log;
  // 45.0 is refused although it is a whole number, because the reader wants an integer. The whole
  // gate section then falls back, while sync and ui are still taken.
  apply_live_settings(store, doc(R"({"gate": {"heartbeat_secs": 45.0}, "sync": [4], "ui": {"k": "v"}})"));
  auto lines = log.lines();
  // The warning comes from parsing and so precedes the announcement. That announcement shows the
  // gate as on, since the refused section went back to its default.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_TRUE(lines[0].message.starts_with("[Live] Раздел gate не разобран (")) << lines[0].message;
  EXPECT_EQ(lines[1].level, log::Level::Info);
  EXPECT_EQ(lines[1].message, kAllOn);
  EXPECT_EQ(gate_tuning(store), GateTuning{});
  EXPECT_EQ(sync_tuning(store).parallel, 4u);
  EXPECT_EQ(ui_override(store, "k"), "v");
}

TEST(LiveSettingsStore, OverridesAreTheStringMembersOfUi) {
  struct Case {
    const char* document;
    Overrides expected;
  };
  // Only string values directly under a root-level "ui" object count. An empty string is a real
  // override and stays, keys keep their case and texts their padding, and a repeated key has its
  // last value. A "ui" of another type gives an empty map.
  const Case cases[] = {
      {R"({"ui": {"s": "text", "n": 5, "z": null, "e": "", "b": true, "o": {"x": "y"}, "a": ["x"]}})",
       {{"s", "text"}, {"e", ""}}},
      {R"({"ui": {"Key": "  padded  ", "key": "lower"}})", {{"Key", "  padded  "}, {"key", "lower"}}},
      {R"({"ui": {"k": "first", "k": "last"}})", {{"k", "last"}}},
      {R"({"ui": ["a", "b"]})", {}},
      {R"({"ui": "text"})", {}},
      {R"({"ui": null})", {}},
      {R"({"settings": {"ui": {"k": "v"}}})", {}},
      {R"(["ui", {"k": "v"}])", {}},
      {R"("ui")", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_ui_overrides(doc(c.document)), c.expected) << c.document;
    LiveSettingsStore store;
    apply_live_settings(store, doc(c.document));
    // The visitor gets a null pointer when there are no settings to show. It turns that into a map
    // no case expects, so an apply that skipped the write would fail here. Returning by value
    // copies the map out before the visit ends.
    Overrides held = store.visit([](const LiveSettings* s) { return s ? s->ui_overrides : Overrides{{"", "absent"}}; });
    EXPECT_EQ(held, c.expected) << "stored even when there is nothing to take: " << c.document;
  }
}

TEST(LiveSettingsStore, APoisonedStoreReadsAsDefaultsAndIgnoresApplies) {
  LiveSettingsStore store;
  // Non-default settings go in first, so reading defaults after the poisoning proves that the held
  // document is no longer served.
  apply_live_settings(store, doc(kTuned));
  store.poison_for_test();

  // Opened after the first apply, whose announcement would otherwise break the check for an empty
  // log.
  TuningLog log;
  expect_readers(store, Tuning{});
  EXPECT_FALSE(ui_override(store, "launch.start"));

  // On a healthy store this document would be announced, as it switches the gate off and brings
  // new text.
  apply_live_settings(store, doc(R"({"gate": [false], "ui": {"launch.start": "x"}})"));
  EXPECT_TRUE(log.lines().empty()) << "the skipped write is silent";
  expect_readers(store, Tuning{});
  EXPECT_FALSE(ui_override(store, "launch.start"));
}

TEST(LiveSettingsStore, ReadersDuringAppliesSeeOneWholeDocumentOrTheOther) {
  LiveSettingsStore store;
  // Each document ties the switch to one timeout: off with 30, on with 60. Any other pair means a
  // reader saw parts of both. Both timeouts lie inside the allowed 5 to 120, so cleaning leaves
  // them as they are.
  const nlohmann::json first = doc(R"({"gate": {"enabled": false, "timeout_secs": 30}, "ui": {"k": "first"}})");
  const nlohmann::json second = doc(R"({"gate": {"enabled": true, "timeout_secs": 60}, "ui": {"k": "second"}})");
  // This has to precede the readers. An unwritten store would give the default gate, on with 20
  // seconds, and no override, and both count as mixed.
  apply_live_settings(store, first);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        // Both fields are checked within one returned copy. The text below comes from a separate
        // call and may belong to the other document, so the two are never compared with each
        // other.
        GateTuning g = gate_tuning(store);
        if ((!g.enabled && g.timeout_secs != 30) || (g.enabled && g.timeout_secs != 60)) ++mixed;
        auto text = ui_override(store, "k");
        if (!text || (*text != "first" && *text != "second")) ++mixed;
      }
    });
  }
  TuningLog log;  // keeps the announcements out of the real log
  // Even steps apply the second document and odd ones the first. Step 0 therefore already differs
  // from the first document applied above, and all 300 applies are announced.
  for (int i = 0; i < 300; ++i) apply_live_settings(store, i % 2 ? first : second);
  stop = true;
  // The threads hold references to locals of this test, and destroying a joinable std::thread ends
  // the process, so they are joined before anything else is checked.
  for (auto& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(log.at(log::Level::Info).size(), 300u) << "every alternation is a change";
}

}  // namespace
}  // namespace tarvelin
