// The text bundle for the page: the document's texts, links, endpoints, mirrors and settings.
#include "launcher/uitext_bundle.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/log.hpp"
#include "launcher/live_cache.hpp"
#include "launcher/live_commands.hpp"
#include "launcher/tuning.hpp"
#include "main/command_table.hpp"
#include "launcher/gate_base.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// The comparison is on the whole string, so it pins member order as well as content. Settings
// start as timings 1 and only true; the timings object under conditions replaces the plain 1,
// giving {"only":true,"timings":{"fast":2}}. The document's schema, backdrops, notice and gate
// must not appear in the bundle.
TEST(UiTextBundleJson, MembersInOrderAndConditionsOverSettings) {
  auto live = json::read<Live>(R"({"revision":9,"strings":{"k":"v"},"links":{"shop":"https://s"},)"
                               R"("endpoints":{"gate":"https://g"},"mirrors":{"news":["https://n"]},)"
                               R"("settings":{"timings":1,"only":true},"conditions":{"timings":{"fast":2}},)"
                               R"("schema":"x","backdrops":[1],"notice":"n","gate":{"enabled":true}})");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(ui_text_bundle_json(ui_text_bundle(*live)),
            R"({"version":9,"strings":{"k":"v"},"links":{"shop":"https://s"},"endpoints":{"gate":"https://g"},)"
            R"("mirrors":{"news":["https://n"]},"settings":{"only":true,"timings":{"fast":2}}})");
  // Without a document each member is still written, as version 0 and empty objects, rather than
  // being left out or null.
  EXPECT_EQ(ui_text_bundle_json(ui_text_bundle(std::nullopt)),
            R"({"version":0,"strings":{},"links":{},"endpoints":{},"mirrors":{},"settings":{}})");
}

// The memo and both stores outlive a single test, so they are cleared on both sides of each one.
// Otherwise a document fetched by one test could answer the next without a request.
class UiTextFetch : public ::testing::Test {
 protected:
  UiTextFetch() { forget(); }
  ~UiTextFetch() override { forget(); }
  static void forget() {
    reset_live_memo_for_test();
    LIVE_SETTINGS.store(std::nullopt);
    GATE_BASE.store(std::nullopt);
  }
  test::ServiceWorld world;
};

TEST_F(UiTextFetch, NoDocumentGivesTheEmptyBundleAndOneLine) {
  // With the service stopped there is nothing to fetch, which forces the fallback.
  world.svc.stop();
  std::mutex mutex;
  std::vector<std::string> lines;
  {
    log::ScopedCapture capture([&](log::Level level, std::string_view target, std::string_view message) {
      if (target != "Tarvelin::launcher::uitext") return;
      std::lock_guard lock(mutex);
      // The level becomes part of the stored text, so the one comparison at the end checks level,
      // wording and number of lines together.
      lines.push_back(std::string(level == log::Level::Info ? "INFO " : "OTHER ") + std::string(message));
    });
    register_live_commands();
    auto answer = command_body("fetch_ui_text")(CommandArgs("fetch_ui_text", nlohmann::json::object()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), ui_text_bundle_json(ui_text_bundle(std::nullopt)));  // members in the bundle's order
    // Flushed while the capture is still in scope, so that pending messages reach the callback
    // before lines is checked.
    log::flush(2s);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(lines, std::vector<std::string>{"INFO [UI] Проверенного live.json нет, встроенные тексты"});
}

// The memo starts out empty, so the first call has to fetch. Equal answers alone would not show
// sharing; the request count of 1 does.
TEST_F(UiTextFetch, TwoCallsWithinAMinuteShareOneFetch) {
  world.svc.serve_signed(test::hosts::download, "/live.json", R"({"revision":4,"strings":{"a.b":"текст"}})",
                         world.keys.content());
  register_live_commands();
  auto first = command_body("fetch_ui_text")(CommandArgs("fetch_ui_text", nlohmann::json::object()));
  auto second = command_body("fetch_ui_text")(CommandArgs("fetch_ui_text", nlohmann::json::object()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["version"], 4);
  EXPECT_EQ((*first)["strings"]["a.b"], "текст");
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(world.svc.count(test::hosts::download, "/live.json"), 1u);
}

}  // namespace
}  // namespace tarvelin
