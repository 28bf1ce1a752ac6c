/*
 * Checks the JSON text of the launcher's events and how it reaches the shell. The payload tests
 * turn records straight into text, while the emitter tests install an EventLog as the port and
 * compare what it received. The port is shared by the whole process, so each test that installs
 * one sets it back to null.
 */
#include "main/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.hpp"
#include "core/json_record.hpp"
#include "launcher/launch_status.hpp"
#include "main/shell_port.hpp"
#include "support/event_log.hpp"

namespace tarvelin {
namespace {

// Two small records around the "progress" member every status event carries.
struct OnlyProgress {
  // An 8-bit integer is a character type in C++, so it has to be written as the number 7 and not
  // as a character.
  std::uint8_t progress = 0;
};
struct Framed {
  std::string phase;
  std::uint8_t progress = 0;
  bool done = false;
};

}  // namespace

namespace json {
template <>
struct Record<OnlyProgress> {
  static constexpr auto fields = std::tuple{json::field("progress", &OnlyProgress::progress)};
};
template <>
struct Record<Framed> {
  // The order in this tuple is the order of the members in the text.
  static constexpr auto fields = std::tuple{json::field("phase", &Framed::phase),
                                            json::field("progress", &Framed::progress),
                                            json::field("done", &Framed::done)};
};
}  // namespace json

namespace {

// The events as (name, payload text) pairs, in the order sent.
std::vector<std::pair<std::string, std::string>> sent(test::EventLog& log) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : log.all()) out.emplace_back(std::move(e.name), std::move(e.payload));
  return out;
}

struct PortFixture : ::testing::Test {
  // The test framework builds a new fixture for each test, so the log starts empty every time.
  std::shared_ptr<test::EventLog> port = std::make_shared<test::EventLog>();
  void SetUp() override { set_shell_port(port); }
  // Runs even when an assertion has ended the test early, so the port does not stay set for the
  // next one.
  void TearDown() override { set_shell_port(nullptr); }
};

TEST(EventPayloads, LaunchStatusWritesPresentMembersInOrder) {
  struct Case {
    LaunchStatus status;
    std::string json;
  };
  // Optional members that are not set are left out, but a progress of 0 is still written. Whole
  // megabytes keep their ".0", the largest 64-bit number is written exactly, and infinity, which
  // JSON can't express, becomes null.
  const Case cases[] = {
      {{.status = "Подготовка", .progress = 5}, R"({"status":"Подготовка","progress":5})"},
      {{.status = "Готово", .progress = 100}, R"({"status":"Готово","progress":100})"},
      {{.status = "s", .progress = 0, .downloaded_mb = 3.0}, R"({"status":"s","progress":0,"downloaded_mb":3.0})"},
      {{.status = "Загрузка",
        .progress = 42,
        .speed_mb_s = 12.5,
        .eta_seconds = 18446744073709551615ull,
        .downloaded_mb = 3,
        .total_mb = 1024.75,
        .current_file = "mods/a \"b\".jar"},
       R"({"status":"Загрузка","progress":42,"speed_mb_s":12.5,"eta_seconds":18446744073709551615,)"
       R"("downloaded_mb":3.0,"total_mb":1024.75,"current_file":"mods/a \"b\".jar"})"},
      {{.status = "x", .progress = 1, .speed_mb_s = std::numeric_limits<double>::infinity()},
       R"({"status":"x","progress":1,"speed_mb_s":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.status), c.json);
}

TEST(EventPayloads, GameClosedAlwaysCarriesTheExitCode) {
  EXPECT_EQ(to_json_text(GameClosed{false, 0}), R"({"crashed":false,"exit_code":0})");
  // An unknown code is written as null and not left out, unlike the optional members of
  // LaunchStatus.
  EXPECT_EQ(to_json_text(GameClosed{true, std::nullopt}), R"({"crashed":true,"exit_code":null})");
  // An access violation's status has its highest bit set: the page sees the signed value.
  EXPECT_EQ(signed_exit_code(0xC0000005u), -1073741819);
  // 0xC0000005 is 3221225477, and taking away 2^32 gives -1073741819. Codes below 2^31, such as
  // 137 in the next check, keep their value.
  EXPECT_EQ(to_json_text(GameClosed{true, signed_exit_code(0xC0000005u)}), R"({"crashed":true,"exit_code":-1073741819})");
  EXPECT_EQ(signed_exit_code(137u), 137);
}

// A record member takes a comma only after another member, first or in the middle.
TEST(EventPayloads, ProgressFieldTakesACommaOnlyAfterAnotherMember) {
  EXPECT_EQ(json::to_string(OnlyProgress{7}), R"({"progress":7})");
  // 255 is the largest value the member can hold, and it must come out as three digits.
  EXPECT_EQ(json::to_string(Framed{"copy", 255, false}), R"({"phase":"copy","progress":255,"done":false})");
}

TEST_F(PortFixture, EmittersHandTheShellTheEventNameAndTheText) {
  emit_launch_status({.status = "Подготовка", .progress = 5});
  emit_game_closed({true, 1});
  emit_text_event("launch-error", "Ошибка: \"нет\"\n");
  // The text is itself JSON but is still sent as a JSON string with its quotes escaped. A listener
  // therefore has to parse it a second time to reach min_version.
  emit_text_event("update-required", R"({"min_version":"7.1.0"})");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"launch-status", R"({"status":"Подготовка","progress":5})"},
      {"game-closed", R"({"crashed":true,"exit_code":1})"},
      {"launch-error", R"("Ошибка: \"нет\"\n")"},
      {"update-required", R"("{\"min_version\":\"7.1.0\"}")"},
  };
  EXPECT_EQ(sent(*port), expected);
  show_main_window();
  minimize_main_window();
  EXPECT_EQ(port->count("show"), 1u);
  EXPECT_EQ(port->count("minimize"), 1u);
}

TEST(Emitters, WithoutASinkEventsAndWindowRequestsGoNowhere) {
  set_shell_port(nullptr);
  EXPECT_FALSE(event_sink());
  // With no port set, these calls must simply return, so code that sends events need not check for
  // a window first.
  emit_launch_status({.status = "s", .progress = 1});
  emit_text_event("launch-error", "x");
  show_main_window();
  minimize_main_window();
  auto late = std::make_shared<test::EventLog>();
  set_shell_port(late);
  EXPECT_EQ(event_sink(), late) << "installing the port installs the sink";
  set_shell_port(nullptr);
  EXPECT_TRUE(late->all().empty()) << "nothing is queued for a sink installed later";
  EXPECT_EQ(late->count("show") + late->count("minimize"), 0u);
}

TEST(ShellPortDefault, TextEventsReachAPortThatOnlyTakesParsedPayloads) {
  struct ParsedOnly : test::EventLog {
    // Goes past EventLog's own version to the default in ShellPort, which is the code under test:
    // it has to turn the text into a parsed payload and pass that on.
    void emit_text(std::string_view event, std::string_view json) override { ShellPort::emit_text(event, json); }
  };
  auto parsed_only = std::make_shared<ParsedOnly>();
  set_shell_port(parsed_only);
  emit_game_closed({false, 0});
  set_shell_port(nullptr);
  const auto parsed = sent(*parsed_only);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].first, "game-closed");
  // Compared as parsed values, so the order of members and the spacing don't matter after the
  // round trip.
  EXPECT_EQ(nlohmann::json::parse(parsed[0].second), (nlohmann::json{{"crashed", false}, {"exit_code", 0}}));
}

}  // namespace
}  // namespace tarvelin
