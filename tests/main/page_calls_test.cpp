/*
 * Drives handle_page_call with a recording window host, a listener registry and a router that
 * notes names. Commands starting with plugin: must pass the access check before the host, the
 * listeners, the opener or the path helpers act on them; other names go to the router. Harness
 * keeps its state between calls, so a test can listen in one call and look at the effect after the
 * next. The last test covers settle_script, which turns an answer into script text.
 */
#include "main/page_calls.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/opener.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::page {
namespace {

using nlohmann::json;

// Records what the shell operations asked of the window.
class RecordingHost : public PageHost {
 public:
  std::vector<std::string> actions;
  std::vector<std::pair<std::string, json>> delivered;
  // Empty until exit_process runs, so a recorded 0 can be told from no exit at all.
  std::optional<int> exit_code;
  json dialog_options;

  Status window_action(std::string_view action) override {
    actions.emplace_back(action);
    return {};
  }
  Result<json> window_query(std::string_view query) override {
    // One query is answered; another would fail, so a test cannot pass on a made-up value.
    if (query == "is_maximized") return json(false);
    return fail("unsupported");
  }
  void deliver_event(std::string_view event, const json& payload) override {
    // Stored as copies, since the view and the reference need not outlive the call.
    delivered.emplace_back(std::string(event), payload);
  }
  // Replies before returning, which Harness::call depends on.
  void open_dialog(const json& options, CommandReply reply) override {
    dialog_options = options;
    reply(json("/picked/folder"));
  }
  void message_dialog(std::string_view, const json&, CommandReply reply) override { reply(json(true)); }
  void exit_process(int code) override { exit_code = code; }
  std::string shell_version() override { return "test-shell"; }
};

struct Harness {
  RecordingHost host;
  EventListeners listeners;
  std::vector<std::string> routed;

  // The answer is read as soon as handle_page_call returns, so a command tested here must reply
  // within the call. A later reply would write to locals that no longer exist.
  Result<json> call(std::string_view command, const json& args = json::object(), Caller caller = {"main", true}) {
    std::optional<Result<json>> answer;
    int replies = 0;
    // Accepts unknown names as well, so the answer "dispatched" shows that a call got as far as
    // the router, not that the command exists.
    CommandRouter router = [this](std::string_view name, const json&, CommandReply reply) {
      routed.emplace_back(name);
      reply(json("dispatched"));
    };
    handle_page_call(command, args, caller, host, listeners, router, [&](Result<json> r) {
      ++replies;
      answer = std::move(r);
    });
    // Without a reply the count is 0 and the caller gets the error "no answer" instead of reading
    // an empty optional. With two replies the last one is kept, but the count fails.
    EXPECT_EQ(replies, 1) << command;
    return answer.value_or(fail("no answer"));
  }
};

TEST(PageCalls, LauncherCommandsGoToTheDispatcherWithoutTheAcl) {
  Harness h;
  for (std::string_view name : {"start_game", "get_live", "no_such_command"}) {
    // With the flag off a plugin: operation would be refused, yet these names still reach the
    // router.
    auto answer = h.call(name, json::object(), {"main", false});
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(*answer, "dispatched");
  }
  EXPECT_EQ(h.routed, (std::vector<std::string>{"start_game", "get_live", "no_such_command"}));
}

TEST(PageCalls, RefusedOperationsDoNotRun) {
  Harness h;
  // set_size is refused even to the main caller, while show is refused below only because the flag
  // is off.
  auto refused = h.call("plugin:window|set_size", {{"width", 10}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:window|set_size not allowed by ACL");
  auto foreign = h.call("plugin:window|show", json::object(), {"main", false});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "Command plugin:window|show not allowed by ACL");
  EXPECT_TRUE(h.host.actions.empty());
  EXPECT_TRUE(h.routed.empty());
}

TEST(PageCalls, AppWindowAndProcessOperations) {
  Harness h;
  EXPECT_EQ(h.call("plugin:app|version").value(), "7.0.0");
  EXPECT_EQ(h.call("plugin:app|name").value(), "Tarvelin");
  EXPECT_EQ(h.call("plugin:app|identifier").value(), "com.corvanta.tarvelin");
  EXPECT_TRUE(h.call("plugin:window|show"));
  EXPECT_TRUE(h.call("plugin:window|minimize"));
  EXPECT_TRUE(h.call("plugin:window|internal_toggle_maximize"));
  EXPECT_EQ(h.call("plugin:window|is_maximized").value(), false);
  // internal_toggle_maximize reaches the host as toggle_maximize. is_maximized is a query, so it
  // leaves no entry here.
  EXPECT_EQ(h.host.actions, (std::vector<std::string>{"show", "minimize", "toggle_maximize"}));
  EXPECT_TRUE(h.call("plugin:process|exit", {{"code", 0}}));
  EXPECT_EQ(h.host.exit_code, 0);
  auto bad = h.call("plugin:process|exit", {{"code", "zero"}});
  ASSERT_FALSE(bad);
  // Only the part naming the argument and the command is compared; the reason after it is left
  // open and printed on failure.
  EXPECT_TRUE(bad.error().starts_with("invalid args `code` for command `plugin:process|exit`: ")) << bad.error();
}

TEST(PageCalls, ListenersReceiveEventsUntilTheyUnlisten) {
  Harness h;
  // This call names a target and the next one leaves it out; both are accepted.
  auto first = h.call("plugin:event|listen", {{"event", "launch-status"}, {"target", {{"kind", "Any"}}}, {"handler", 41}});
  auto second = h.call("plugin:event|listen", {{"event", "launch-status"}, {"handler", 42}});
  ASSERT_TRUE(first && second);
  // The ids must differ because unlisten picks a listener by event and id.
  EXPECT_NE(*first, *second);
  // One script serves all listeners of the event: a list of id and handler pairs, the event name,
  // then the payload text unchanged. With ids 1 and 2 the list would read [[1,41],[2,42]].
  EXPECT_EQ(delivery_script(h.listeners, "launch-status", R"({"status":"x"})"),
            "window.__TARVELIN_NATIVE__.deliver([[" + first->dump() + ",41],[" + second->dump() +
                R"(,42]],"launch-status",{"status":"x"});)");
  EXPECT_TRUE(h.call("plugin:event|unlisten", {{"event", "launch-status"}, {"eventId", *first}}));
  EXPECT_EQ(h.listeners.of("launch-status").size(), 1u);
  // An event nobody listens to gives an empty string, not a script with an empty list.
  EXPECT_EQ(delivery_script(h.listeners, "game-closed", "{}"), "");

  // Nobody listens to news-visibility here, yet emit still hands it to the host.
  EXPECT_TRUE(h.call("plugin:event|emit", {{"event", "news-visibility"}, {"payload", true}}));
  ASSERT_EQ(h.host.delivered.size(), 1u);
  EXPECT_EQ(h.host.delivered[0].first, "news-visibility");

  auto missing = h.call("plugin:event|listen", {{"handler", 1}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event");
}

TEST(PageCalls, OpenerChecksTheScopeBeforeOpening) {
  Harness h;
  platform::ScopedOpenerRecorder opener;
  EXPECT_TRUE(h.call("plugin:opener|open_url", {{"url", "https://example.org/"}}));
  EXPECT_TRUE(h.call("plugin:opener|open_url", {{"url", "mailto:a@b.example"}}));
  EXPECT_TRUE(h.call("plugin:opener|open_url", {{"url", "tel:+100"}}));
  auto refused = h.call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
  // Four calls but three entries: the refused url never got to the opener, and the others arrive
  // unchanged and in order.
  EXPECT_EQ(opener.calls(), (std::vector<std::string>{"https://example.org/", "mailto:a@b.example", "tel:+100"}));
}

TEST(PageCalls, PathsAndDialogs) {
  // Set up before the calls, because resolve_directory must answer with this root as the home.
  test::TempHome home;
  Harness h;
  auto dir = h.call("plugin:path|resolve_directory", {{"directory", "home"}});
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.root().string());
  EXPECT_EQ(h.call("plugin:path|join", {{"paths", {home.root().string(), ".Tarvelin"}}}).value(),
            (home.root() / ".Tarvelin").string());
  EXPECT_EQ(h.call("plugin:path|basename", {{"path", "/a/b.png"}}).value(), "b.png");
  EXPECT_EQ(h.call("plugin:path|extname", {{"path", "/a/b.png"}}).value(), "png");
  // A string where the list belongs is an error, not a path of one part.
  EXPECT_FALSE(h.call("plugin:path|join", {{"paths", "not-a-list"}}));

  auto picked = h.call("plugin:dialog|open", {{"options", {{"directory", true}}}});
  EXPECT_EQ(picked.value(), "/picked/folder");
  // The host gets the inner options object, not the whole argument object.
  EXPECT_EQ(h.host.dialog_options, (json{{"directory", true}}));
}

TEST(PageCalls, SettleScriptsCarryTheAnswerAsJson) {
  // The script carries the number passed in, true for a value or false for an error, and then the
  // value or error text as JSON.
  EXPECT_EQ(settle_script(7, json{{"a", "</script>"}}), R"(window.__TARVELIN_NATIVE__.settle(7,true,{"a":"</script>"});)");
  EXPECT_EQ(settle_script(8, Result<json>(fail("Command x not found"))),
            R"(window.__TARVELIN_NATIVE__.settle(8,false,"Command x not found");)");
  // Invalid UTF-8 in an answer is replaced rather than breaking the script.
  EXPECT_EQ(settle_script(9, json(std::string("\xff"))), "window.__TARVELIN_NATIVE__.settle(9,true,\"\xEF\xBF\xBD\");");
}

}  // namespace
}  // namespace tarvelin::page
