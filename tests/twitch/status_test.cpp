// Streamers' live status against the service double playing the stream-uptime service: the
// marker texts, logins normalised and checked, one request per login in turn with a pause.
#include "twitch/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "main/command_bodies.hpp"
#include "support/command_call.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::twitch {
namespace {

using namespace std::chrono_literals;
using test::Reply;
namespace hosts = test::hosts;

std::string uptime_path(const std::string& login) { return "/twitch/uptime/" + login; }

// Puts a zero byte after each ASCII character, which is its UTF-16LE form; no byte order mark is
// added.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so each one starts with its own `world` and sets
// up the replies it needs.
class Broadcast : public ::testing::Test {
 protected:
  void serve(const std::string& login, Reply reply) {
    world.svc.on(hosts::uptime, "GET", uptime_path(login), std::move(reply));
  }
  // Sends the uptime host's port 443 to another port of the double.
  void point_uptime_at(int port) {
    world.write_settings([&](nlohmann::ordered_json& doc) {
      for (auto& entry : doc["connect_to"]) {
        const std::string text = entry;
        if (text.starts_with(std::string(hosts::uptime) + ":443:"))
          entry = std::string(hosts::uptime) + ":443:127.0.0.1:" + std::to_string(port);
      }
    });
  }

  test::ServiceWorld world;
};

TEST_F(Broadcast, MarkerTextsDecideAndEveryAskedLoginIsPausedAfter) {
  struct Case {
    std::string login;
    Reply reply;
    bool live;
  };
  std::vector<Case> cases;
  cases.push_back({"offline_only", Reply::text("offline"), false});
  cases.push_back({"sentence", Reply::text("streamer_x is offline right now"), false});
  cases.push_back({"error_text", Reply::text("Error: the Twitch API did not answer"), false});
  cases.push_back({"not_found", Reply::text("User not found: nobody"), false});
  // The lower-case word is not a marker, while the "Error: ..." text above is: the case of the
  // letters counts.
  cases.push_back({"lower_error", Reply::text("an error in lower case only"), true});
  cases.push_back({"uptime", Reply::text("2 hours, 5 minutes, 12 seconds"), true});
  // An empty body holds no marker, so it counts as live.
  cases.push_back({"empty_body", Reply::text(""), true});
  // An error page is no news about the stream, whatever it says.
  cases.push_back({"status_404", Reply::html("<h1>Not Found</h1>", 404), false});
  // The text has no marker in it, so the false answer can only come from the status.
  cases.push_back({"status_500", Reply::text("ok", 500), false});
  // 203 is still a success status, so the text decides as usual.
  cases.push_back({"status_203", Reply::text("1 hour, 2 minutes", 203), true});
  // Read as plain bytes, the zeros between the letters would hide "offline" and the answer would
  // be true; false shows that the charset is applied.
  cases.push_back({"utf16_offline", Reply::text(utf16le("offline")).with_header("Content-Type", "text/plain; charset=utf-16le"), false});
  // At 1048577 bytes the body is one byte over 1 MiB. It contains no marker, so it is the size
  // that makes the answer false.
  cases.push_back({"over_a_mib", Reply::text(std::string((1 << 20) + 1, 'a')), false});

  std::vector<std::string> logins;
  std::map<std::string, bool> expected;
  for (auto& c : cases) {
    // Only the reply is moved from; `c.login` stays valid for the two lines below.
    serve(c.login, std::move(c.reply));
    logins.push_back(c.login);
    expected[c.login] = c.live;
  }
  EXPECT_EQ(check_broadcast(logins), expected);

  auto requests = world.svc.requests();
  // Has to stop the test on a mismatch, because the loop indexes `logins` by request number.
  ASSERT_EQ(requests.size(), logins.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, uptime_path(logins[i])) << "asked in the order given";
    EXPECT_FALSE(requests[i].header("User-Agent")) << requests[i].path;
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    if (i > 0) { EXPECT_GE(requests[i].time - requests[i - 1].time, 300ms) << requests[i].path; }
  }
}

TEST_F(Broadcast, LoginsAreTrimmedAndLowerCasedAndTheLaterAnswerWins) {
  // Both spellings normalise to "foo" but are not merged: the first request gets "offline", the
  // second "1 hour", and the single key ends up true.
  world.svc.on(hosts::uptime, "GET", uptime_path("foo"), test::in_turn({Reply::text("offline"), Reply::text("1 hour")}));
  EXPECT_EQ(check_broadcast({" Foo ", "foo"}), (std::map<std::string, bool>{{"foo", true}}));
  EXPECT_EQ(world.svc.count(hosts::uptime, uptime_path("foo")), 2u);

  world.svc.clear_log();
  serve("strasse", Reply::text("offline"));
  // The ideographic and no-break spaces are trimmed. "ß" is not folded to "ss", or both logins
  // would share one key.
  EXPECT_EQ(check_broadcast({"\u3000STRASSE\u00A0", "Straße"}),
            (std::map<std::string, bool>{{"strasse", false}, {"straße", false}}));
  ASSERT_EQ(world.svc.requests().size(), 1u) << "Unicode blanks trimmed; a non-ASCII login is not asked about";
  EXPECT_EQ(world.svc.requests()[0].path, uptime_path("strasse"));
}

TEST_F(Broadcast, BlankAndHostileLoginsAreNeverAskedAndCostNoPause) {
  // With the manual clock installed, pauses show as movement of its time and can be compared
  // exactly.
  auto manual = std::make_shared<ManualClock>();
  ScopedClock installed{manual};
  const auto start = manual->now();

  EXPECT_TRUE(check_broadcast({}).empty());
  // Blank logins leave no key in the result, unlike the refused ones below, which are reported as
  // false.
  EXPECT_TRUE(check_broadcast({"", "   ", "\t\n"}).empty());
  // The last entry, 26 letters, is one over the longest accepted login; the 25 letters used
  // further down are asked about.
  const std::vector<std::string> hostile = {"../x", "a?b", "a b", "a/b", "a#b", "%2e%2e", "a.b", "юзер",
                                            std::string(26, 'a')};
  std::map<std::string, bool> refused;
  for (const auto& login : hostile) refused[login] = false;
  EXPECT_EQ(check_broadcast(hostile), refused);
  EXPECT_TRUE(world.svc.requests().empty());
  EXPECT_EQ(manual->now() - start, 0ns);

  serve("abc", Reply::text("live"));
  serve(std::string(25, 'z'), Reply::text("live"));
  // Of five logins the two blank ones vanish and "a b" is false without a request, so two are
  // asked: 2 x 300 ms = 600 ms on the clock.
  EXPECT_EQ(check_broadcast({"", "abc", " ", "a b", std::string(25, 'z')}),
            (std::map<std::string, bool>{{"abc", true}, {"a b", false}, {std::string(25, 'z'), true}}));
  EXPECT_EQ(world.svc.requests().size(), 2u);
  EXPECT_EQ(manual->now() - start, 600ms) << "one pause per asked login, the last one included";
}

TEST_F(Broadcast, AHangCountsAsNotLiveAfterTenSecondsAndTheNextLoginIsStillAsked) {
  serve("stalled", Reply::text("live").hang());
  serve("after", Reply::text("live"));
  // Measured in real time, so this test takes at least ten seconds; the upper limit is loose to
  // allow for slow machines.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check_broadcast({"stalled", "after"}), (std::map<std::string, bool>{{"stalled", false}, {"after", true}}));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 60s);
}

TEST_F(Broadcast, ARefusedConnectionCountsAsNotLive) {
  // Both logins must still get an answer: a failed connection for the first neither throws nor
  // ends the run.
  point_uptime_at(world.svc.refused_port());
  EXPECT_EQ(check_broadcast({"one", "two"}), (std::map<std::string, bool>{{"one", false}, {"two", false}}));
}

TEST_F(Broadcast, CommandAnswersAnObjectOfFlags) {
  install_command_bodies();
  serve("abc", Reply::text("offline"));
  serve("def", Reply::text("3 hours"));
  // The keys in the answer are the normalised logins, and the blank one is left out.
  auto answer = test::call_command_waiting("check_broadcast", {{"logins", {"ABC", " def", "  "}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::json(*answer), (nlohmann::json{{"abc", false}, {"def", true}}));
  auto none = test::call_command_waiting("check_broadcast", {{"logins", nlohmann::json::array()}});
  ASSERT_TRUE(none) << none.error();
  // An empty list must still give an object, not null or an array.
  EXPECT_EQ(none->dump(), "{}");
}

}  // namespace
}  // namespace tarvelin::twitch
