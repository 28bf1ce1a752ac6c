#include "main/events.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/launch_status.hpp"
#include "main/shell_port.hpp"

namespace tarvelin {
namespace {

// Records what the launcher hands to the shell.
class RecordingPort : public ShellPort {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex);
    parsed.emplace_back(std::string(event), payload.dump());
  }
  void emit_text(std::string_view event, std::string_view json) override {
    std::lock_guard lock(mutex);
    texts.emplace_back(std::string(event), std::string(json));
  }
  void show_main_window() override { ++shown; }
  void minimize_main_window() override { ++minimized; }
  void maximize_main_window() override {}
  void post_to_ui(std::function<void()> work) override { work(); }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> texts, parsed;
  int shown = 0, minimized = 0;
};

struct PortFixture : ::testing::Test {
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  void SetUp() override { set_shell_port(port); }
  void TearDown() override { set_shell_port(nullptr); }
};

TEST(EventPayloads, LaunchStatusWritesPresentMembersInOrder) {
  struct Case {
    LaunchStatus status;
    std::string json;
  };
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
  EXPECT_EQ(to_json_text(GameClosed{true, std::nullopt}), R"({"crashed":true,"exit_code":null})");
  // An access violation's status has its highest bit set: the page sees the signed value.
  EXPECT_EQ(signed_exit_code(0xC0000005u), -1073741819);
  EXPECT_EQ(to_json_text(GameClosed{true, signed_exit_code(0xC0000005u)}), R"({"crashed":true,"exit_code":-1073741819})");
  EXPECT_EQ(signed_exit_code(137u), 137);
}

TEST(EventPayloads, ProgressFieldTakesACommaOnlyAfterAnotherMember) {
  json::Writer first;
  first.begin_object();
  ASSERT_TRUE(write_progress_field(first, 7));
  first.end_object();
  EXPECT_EQ(first.take(), R"({"progress":7})");
  json::Writer later;
  later.begin_object();
  later.key("phase");
  later.string("copy");
  ASSERT_TRUE(write_progress_field(later, 255));
  later.key("done");
  later.boolean(false);
  later.end_object();
  EXPECT_EQ(later.take(), R"({"phase":"copy","progress":255,"done":false})");
}

TEST_F(PortFixture, EmittersHandTheShellTheEventNameAndTheText) {
  emit_launch_status({.status = "Подготовка", .progress = 5});
  emit_game_closed({true, 1});
  emit_text_event("launch-error", "Ошибка: \"нет\"\n");
  emit_text_event("update-required", R"({"min_version":"7.1.0"})");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"launch-status", R"({"status":"Подготовка","progress":5})"},
      {"game-closed", R"({"crashed":true,"exit_code":1})"},
      {"launch-error", R"("Ошибка: \"нет\"\n")"},
      {"update-required", R"("{\"min_version\":\"7.1.0\"}")"},
  };
  EXPECT_EQ(port->texts, expected);
  show_main_window();
  minimize_main_window();
  EXPECT_EQ(port->shown, 1);
  EXPECT_EQ(port->minimized, 1);
}

TEST(Emitters, WithoutASinkEventsAndWindowRequestsGoNowhere) {
  set_shell_port(nullptr);
  EXPECT_FALSE(event_sink());
  emit_launch_status({.status = "s", .progress = 1});
  emit_text_event("launch-error", "x");
  show_main_window();
  minimize_main_window();
  auto late = std::make_shared<RecordingPort>();
  set_shell_port(late);
  EXPECT_EQ(event_sink(), late) << "installing the port installs the sink";
  set_shell_port(nullptr);
  EXPECT_TRUE(late->texts.empty()) << "nothing is queued for a sink installed later";
  EXPECT_EQ(late->shown + late->minimized, 0);
}

TEST(ShellPortDefault, TextEventsReachAPortThatOnlyTakesParsedPayloads) {
  struct ParsedOnly : RecordingPort {
    void emit_text(std::string_view event, std::string_view json) override { ShellPort::emit_text(event, json); }
  };
  auto parsed_only = std::make_shared<ParsedOnly>();
  set_shell_port(parsed_only);
  emit_game_closed({false, 0});
  set_shell_port(nullptr);
  ASSERT_EQ(parsed_only->parsed.size(), 1u);
  EXPECT_EQ(parsed_only->parsed[0].first, "game-closed");
  EXPECT_EQ(nlohmann::json::parse(parsed_only->parsed[0].second), (nlohmann::json{{"crashed", false}, {"exit_code", 0}}));
}

}  // namespace
}  // namespace tarvelin
