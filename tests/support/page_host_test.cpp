/*
 * Drives a running page host over real loopback HTTP, with a new host, temporary home and client
 * for each test. Calls are posted as JSON and their answers compared whole, while events are read
 * by follower threads, since a streaming GET keeps its thread until the stream ends. The event
 * tests therefore stop the host first and join the followers afterwards. The remaining tests cover
 * the origin check, call routing, dialog answers and the served document.
 */
#include "support/page_host.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "core/page_addresses.hpp"
#include "launcher/launch_status.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::test {
namespace {

using nlohmann::json;

struct HostFixture : ::testing::Test {
  // Members are built in this order and destroyed in reverse, so the home exists before the host
  // and outlasts it.
  TempHome home;
  PageHost host{{.bridge_script = source_dir() / "tests/support/page_host_bridge.js"}};
  std::string origin;
  std::unique_ptr<httplib::Client> client;

  void SetUp() override {
    origin = host.start();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // origin.
    ASSERT_FALSE(origin.empty());
    client = std::make_unique<httplib::Client>(origin);
    client->set_read_timeout(10, 0);
  }

  // An empty origin_header sends no Origin header at all, which is a different case from sending
  // the text "null".
  httplib::Result call(const std::string& origin_header, const std::string& body) {
    httplib::Headers headers;
    if (!origin_header.empty()) headers.emplace("Origin", origin_header);
    return client->Post("/__host/invoke", headers, body, "application/json");
  }
  // The id names the calling document; the default matches the "doc-1" event stream, so a listener
  // registered here belongs to that stream. A failed request gives a JSON null, because the fatal
  // assertions cannot be used in a function that returns a value.
  json invoke(const std::string& command, const json& args, const std::string& id = "doc-1") {
    auto r = call(origin, json{{"client", id}, {"command", command}, {"args", args}}.dump());
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, 200);
    return json::parse(r->body);
  }
};

TEST_F(HostFixture, OnlyThePagesOwnOriginMayCall) {
  struct Case {
    std::string origin_header;
    std::string body;
    int status;
  };
  const std::string good = R"({"client":"c","command":"get_last_error","args":{}})";
  // Each case breaks one thing: the 403 rows carry a good body and the 400 rows the right origin.
  // The fourth row starts with the real origin, so a check of the prefix alone would let it in.
  const Case cases[] = {
      {"http://evil.example", good, 403},
      {"", good, 403},
      {"null", good, 403},
      {origin + ".evil.example", good, 403},
      {origin, "not json", 400},
      {origin, R"({"client":"c"})", 400},
      {origin, R"({"command":"get_last_error"})", 400},
      {origin, good, 200},
  };
  for (const auto& c : cases) {
    auto r = call(c.origin_header, c.body);
    ASSERT_TRUE(r) << c.origin_header;
    EXPECT_EQ(r->status, c.status) << "[" << c.origin_header << "] " << c.body;
  }
}

TEST_F(HostFixture, CallsReachTheDispatcherAndTheShellRouting) {
  // A refused or unknown command is still HTTP status 200, as invoke expects; the failure shows
  // only in "ok" and "error".
  EXPECT_EQ(invoke("no_such_command", json::object()), (json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(invoke("plugin:app|version", json::object()), (json{{"ok", true}, {"value", "7.0.0"}}));
  EXPECT_EQ(invoke("plugin:window|center", json::object()),
            (json{{"ok", false}, {"error", "Command plugin:window|center not allowed by ACL"}}));
  EXPECT_EQ(invoke("plugin:window|show", json::object()), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(json::parse(host.window_record())["show"], 1);
}

TEST_F(HostFixture, EventsReachOnlyTheDocumentThatListens) {
  std::mutex mutex;
  std::string stream_one, stream_two;
  auto follow = [&](std::string id, std::string& into) {
    // Each follower has its own client, because the GET below blocks until its stream ends while
    // the fixture's client goes on making calls.
    httplib::Client c(origin);
    c.set_read_timeout(10, 0);
    // Runs on the follower's thread. A chunk may hold part of a message or several, so the text is
    // gathered whole and searched later.
    c.Get(("/__host/events?client=" + id).c_str(), [&](const char* data, size_t n) {
      std::lock_guard lock(mutex);
      into.append(data, n);
      return true;
    });
  };
  std::thread one(follow, "doc-1", std::ref(stream_one));
  std::thread two(follow, "doc-2", std::ref(stream_two));
  auto listened = invoke("plugin:event|listen", {{"event", "launch-status"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  ASSERT_EQ(listened["ok"], true);
  // The listener id is chosen by the back end, so it is read from the answer and built into the
  // expected text; the handler 7 is the page's own number.
  const auto id = listened["value"].get<std::uint32_t>();
  emit_launch_status({.status = "Проверка", .progress = 40, .downloaded_mb = 3});
  // The match is exact, including member order and the blank line that ends a server-sent event.
  // The count 3 arrives as 3.0 because it is written as a floating-point number.
  const std::string expected = "data: " + std::string(R"({"targets":[[)") + std::to_string(id) +
                               R"(,7]],"event":"launch-status","payload":{"status":"Проверка","progress":40,"downloaded_mb":3.0}})" +
                               "\n\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      // The lock covers only the search and is released before the sleep, so the follower can
      // append in between.
      std::lock_guard lock(mutex);
      if (stream_one.find(expected) != std::string::npos || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stopping ends both streams, which lets the GETs return and the joins finish. After the joins
  // nobody else writes the strings, so they are read without the lock.
  host.stop();
  one.join();
  two.join();
  EXPECT_NE(stream_one.find(expected), std::string::npos) << stream_one;
  EXPECT_EQ(stream_two.find("launch-status"), std::string::npos) << stream_two;
}

TEST_F(HostFixture, EventsFromManyThreadsKeepEachProducersOrder) {
  std::mutex mutex;
  std::string stream;
  std::thread follower([&] {
    httplib::Client c(origin);
    c.set_read_timeout(10, 0);
    c.Get("/__host/events?client=doc-1", [&](const char* data, size_t n) {
      std::lock_guard lock(mutex);
      stream.append(data, n);
      return true;
    });
  });
  // The listener must be in place before the producers start, since an event nobody listens to
  // yields no message.
  ASSERT_EQ(invoke("plugin:event|listen", {{"event", "launch-status"}, {"handler", 1}})["ok"], true);
  // Progress runs from 0 to 49, which fits its 8-bit type, and one digit is enough to name a
  // producer in the status text.
  constexpr int kProducers = 4, kEach = 50;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p] {
      for (int i = 0; i < kEach; ++i) {
        emit_launch_status({.status = "p" + std::to_string(p), .progress = static_cast<std::uint8_t>(i)});
      }
    });
  }
  for (auto& t : producers) t.join();
  // Counts messages by their "data: " prefix, which occurs nowhere in the payloads sent here.
  auto count = [&] {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (auto at = stream.find("data: "); at != std::string::npos; at = stream.find("data: ", at + 1)) ++n;
    return n;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count() < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  host.stop();
  follower.join();
  std::vector<int> next(kProducers, 0);
  std::size_t seen = 0;
  for (auto at = stream.find("data: "); at != std::string::npos; at = stream.find("data: ", at + 1)) {
    auto end = stream.find("\n\n", at);
    // Skips the 6 characters of "data: " and stops before the blank line: with at = 100 and end =
    // 180 it takes 74 characters from 106.
    auto message = json::parse(stream.substr(at + 6, end - at - 6));
    // The digit after "p" is the producer: "p2" gives 2.
    int p = message["payload"]["status"].get<std::string>()[1] - '0';
    EXPECT_EQ(message["payload"]["progress"], next[p]) << "producer " << p;
    // Goes on from the value received, so one gap is reported once: after 5, a 7 fails against 6
    // and the next expected value is 8. How the producers interleave does not matter.
    next[p] = message["payload"]["progress"].get<int>() + 1;
    ++seen;
  }
  // The order check cannot notice events missing at a producer's end; the total of 200 does.
  EXPECT_EQ(seen, static_cast<std::size_t>(kProducers * kEach));
}

TEST_F(HostFixture, NativeDialogsAnswerTheQueuedAnswersInOrderThenCancel) {
  ASSERT_TRUE(host.queue_dialog_answer(R"("/home/p/game")"));
  ASSERT_TRUE(host.queue_dialog_answer("true"));
  // A rejected text must take no place in the queue, or the third dialog below would not be
  // cancelled.
  EXPECT_FALSE(host.queue_dialog_answer("not json"));
  struct Case {
    std::string command;
    json args;
    json answer;
  };
  const json folder{{"options", {{"directory", true}, {"title", "t"}, {"defaultPath", "/home/p/old"}}}};
  // The first two dialogs use up the queue, whatever their kind. The other three are cancelled:
  // null for the picker and the message box, false for "ask".
  const Case cases[] = {
      {"plugin:dialog|open", folder, "/home/p/game"},
      {"plugin:dialog|confirm", {{"message", "sure?"}}, true},
      {"plugin:dialog|open", folder, nullptr},
      {"plugin:dialog|ask", {{"message", "again?"}}, false},
      {"plugin:dialog|message", {{"message", "note"}}, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.args), (json{{"ok", true}, {"value", c.answer}})) << c.command;
  }
  const json asked = json::parse(host.dialogs());
  ASSERT_EQ(asked.size(), std::size(cases));
  // A picker is recorded with the inner "options" object, the message kinds with their whole
  // arguments.
  EXPECT_EQ(asked[0], (json{{"kind", "open"}, {"options", folder["options"]}}));
  EXPECT_EQ(asked[1], (json{{"kind", "confirm"}, {"options", {{"message", "sure?"}}}}));
  EXPECT_EQ(asked[3]["kind"], "ask");
  EXPECT_EQ(asked[4]["kind"], "message");
}

TEST_F(HostFixture, ServesThePageWithTheBridgeFirstAndThePolicy) {
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // rfind with position 0 tests for a prefix, so a charset after the type is allowed.
  EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  auto head = page->body.find("<head>");
  ASSERT_NE(head, std::string::npos);
  // Equal positions mean that the first script tag in the document is the bridge's, so it runs
  // before the page's own scripts.
  EXPECT_EQ(page->body.find("<script"), page->body.find(R"(<script src="/__host/bridge.js"></script>)"));
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  auto bridge = client->Get("/__host/bridge.js");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
  EXPECT_NE(bridge->body.find("__TARVELIN__"), std::string::npos);
  // The build's address record is in place of its marker.
  EXPECT_EQ(bridge->body.find("__TARVELIN_ADDRESSES__"), std::string::npos);
  EXPECT_NE(bridge->body.find(page_addresses_json(build_settings())), std::string::npos);
}

}  // namespace
}  // namespace tarvelin::test
