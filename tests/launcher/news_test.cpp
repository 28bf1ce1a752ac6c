// News in both forms against the service double playing the download host and the
// raw-content mirror: strict reading, the written form, which mirror decides, and the log.
#include "launcher/news.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "launcher/remote_config.hpp"
#include "main/command_bodies.hpp"
#include "support/command_call.hpp"
#include "support/held_replies.hpp"
#include "support/log_lines.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

using test::Reply;
namespace hosts = test::hosts;

const std::string kRawV6 = "/" + std::string(test::kMakerRepo) + "/main/news-v6.json";
const std::string kRawV3 = "/" + std::string(test::kMakerRepo) + "/main/cloud/news/news_v3.json";
// Both a refused document and "{}" end in this text, so the tests tell them apart by the log.
constexpr const char* kEmptyV6 = R"({"version":0,"updated":"","updated_by":"","cards":[]})";

class NewsFeed : public ::testing::Test {
 protected:
  std::string raw_v6() const { return world.svc.launcher_url(hosts::github_raw, kRawV6); }
  std::string raw_v3() const { return world.svc.launcher_url(hosts::github_raw, kRawV3); }

  test::ServiceWorld world;
};

TEST_F(NewsFeed, CardDocumentIsReadStrictlyAndWrittenWithEveryKeyInOrder) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;  // empty: refused, the empty document and one WARN
    std::string info = {};
  };
  // Already has its keys in the written order, so the answer has to equal the body byte for byte.
  const std::string cyrillic =
      R"({"version":6,"updated":"2026-12-01 10:00","updated_by":"Админ","cards":[{"id":"c1","kind":"wide",)"
      R"("title":"Обновление «Зима»","text":"Строка\nс \"кавычками\"","image":"https://i.test/a.png","link":"",)"
      R"("date":"1 декабря","tag":"Событие"}]})";
  // Missing keys are filled with empty values, and undeclared ones are dropped even when they hold
  // null. A declared key is strict: null, a wrong type or a repeat refuses the document, and one
  // bad card takes the good one beside it down too. version is a plain whole number up to
  // 4294967295, so 6.5 and 1e1 are refused. White space after the document is allowed and other
  // text is not.
  const std::vector<Case> cases = {
      {"valid with Cyrillic", cyrillic, cyrillic, "v6 с " + raw_v6() + " · карточек 1"},
      {"a card missing keys", R"({"version":2,"cards":[{"title":"Только"},{}]})",
       R"({"version":2,"updated":"","updated_by":"","cards":[{"id":"","kind":"","title":"Только","text":"",)"
       R"("image":"","link":"","date":"","tag":""},{"id":"","kind":"","title":"","text":"","image":"","link":"",)"
       R"("date":"","tag":""}]})",
       "v2 с " + raw_v6() + " · карточек 2"},
      {"undeclared keys", R"({"schema":null,"version":1,"cards":[{"id":"x","extra":[1,{"a":null}],"html":5}],"z":{}})",
       R"({"version":1,"updated":"","updated_by":"","cards":[{"id":"x","kind":"","title":"","text":"","image":"",)"
       R"("link":"","date":"","tag":""}]})",
       "v1 с " + raw_v6() + " · карточек 1"},
      {"{}", "{}", kEmptyV6, "v0 с " + raw_v6() + " · карточек 0"},
      {"white space after", " {\"version\":4294967295} \r\n\t",
       R"({"version":4294967295,"updated":"","updated_by":"","cards":[]})", "v4294967295 с " + raw_v6() + " · карточек 0"},
      {"image null", R"({"cards":[{"id":"a"},{"image":null}]})", ""},
      {"date 5", R"({"cards":[{"date":5}]})", ""},
      {"version -1", R"({"version":-1})", ""},
      {"version 6.5", R"({"version":6.5})", ""},
      {"version \"6\"", R"({"version":"6"})", ""},
      {"version 1e1", R"({"version":1e1})", ""},
      {"version 4294967296", R"({"version":4294967296})", ""},
      {"version null", R"({"version":null})", ""},
      {"cards twice", R"({"cards":[],"cards":[]})", ""},
      {"cards not a list", R"({"cards":{}})", ""},
      {"trailing x", R"({"version":6} x)", ""},
      {"an array", "[]", ""},
  };
  for (const auto& c : cases) {
    world.svc.on(hosts::github_raw, "GET", kRawV6, Reply::json(c.body));
    test::LogLines log("Tarvelin::launcher::news");
    const std::string answer = news_v6_text(fetch_news_v6({}));
    if (c.answer.empty()) {
      EXPECT_EQ(answer, kEmptyV6) << c.name;
      auto warns = log.at(log::Level::Warn);
      ASSERT_EQ(warns.size(), 1u) << c.name;
      // Just the start of the line is compared, because the parser's own message follows it.
      EXPECT_TRUE(warns[0].starts_with("[News] Некорректный news-v6.json с " + raw_v6() + ": ")) << warns[0];
      EXPECT_TRUE(log.at(log::Level::Info).empty()) << c.name;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
      EXPECT_EQ(log.at(log::Level::Info), std::vector<std::string>{"[News] " + c.info}) << c.name;
      EXPECT_TRUE(log.at(log::Level::Warn).empty()) << c.name;
    }
  }
}

TEST_F(NewsFeed, CardMirrorsAreTheCallersFirstThenRawContentThenDownloadHost) {
  world.svc.on(hosts::download, "GET", "/news-v6.json", Reply::json(R"({"version":6})"));
  // The caller's first mirror fails, so the answer has to come from a later address.
  world.svc.on(hosts::download, "GET", "/mine/news.json", Reply::status_only(500));
  const std::string mine = world.svc.launcher_url(hosts::download, "/mine/news.json");
  // Three things are tried in one list: spaces around an address, which are cut off; a plain http
  // address, which is dropped; and a repeat of a built-in address, which is asked once.
  const std::vector<std::string> configured = {" " + mine + " ", "http://plain.test/news.json",
                                               world.svc.launcher_url(hosts::download, "/news-v6.json")};
  EXPECT_EQ(fetch_news_v6(configured).version, 6u);

  // Raw content is expected here although the address ahead of it in the list gives a good
  // document. Both lists are sorted before comparing, so the order in which the requests arrive is
  // not checked.
  const std::vector<std::string> asked = {mine, world.svc.launcher_url(hosts::download, "/news-v6.json"), raw_v6()};
  std::vector<std::string> seen;
  for (const auto& r : world.svc.requests()) seen.push_back("https://" + r.host + r.path);
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected = asked;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen, expected) << "each listed once, the plain-http one dropped";
  EXPECT_EQ(world.svc.count(hosts::download, "/news-v6.json"), 1u);
}

TEST_F(NewsFeed, FirstSuccessfulMirrorDecidesEvenWhenItsDocumentIsBroken) {
  // A success code with JSON that breaks off. The code settles which mirror is used, so the sound
  // document on the download host does not take its place.
  world.svc.on(hosts::github_raw, "GET", kRawV6, Reply::json(R"({"version":6,)"));
  world.svc.on(hosts::download, "GET", "/news-v6.json", Reply::json(R"({"version":6})"));
  test::LogLines log("Tarvelin::launcher::news");
  EXPECT_EQ(news_v6_text(fetch_news_v6({})), kEmptyV6);
  EXPECT_EQ(log.at(log::Level::Warn).size(), 1u);
  EXPECT_EQ(log.size(), 1u);

  // A 503 is not a success, so this mirror decides nothing and version 6 comes from the next one.
  world.svc.on(hosts::github_raw, "GET", kRawV6, Reply::status_only(503));
  EXPECT_EQ(fetch_news_v6({}).version, 6u) << "a failed mirror hands over to the next";
}

TEST_F(NewsFeed, AStalledMirrorIsGivenUpAtTheMirrorDeadline) {
  // The stalled reply holds version 1 and the other one version 6, so the number shows which
  // mirror answered.
  world.svc.on(hosts::github_raw, "GET", kRawV6, Reply::json(R"({"version":1})").hang());
  world.svc.on(hosts::download, "GET", "/news-v6.json", Reply::json(R"({"version":6})"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_news_v6({}).version, 6u);
  const auto took = std::chrono::steady_clock::now() - start;
  // The second mirror is ready from the start, yet its document is returned after the first one's
  // 12 seconds have run out: a later mirror does not overtake an earlier one.
  EXPECT_GE(took, std::chrono::seconds(12));
  EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(NewsFeed, AllCardMirrorsDownAnswerTheEmptyDocumentAndLogNothingHere) {
  // With no route set for raw content, neither address gives a document. The result is the same
  // empty document that a broken one gives, but without a warning from this module.
  world.svc.on(hosts::download, "GET", "/news-v6.json", Reply::status_only(404));
  test::LogLines log("Tarvelin::launcher::news");
  EXPECT_EQ(news_v6_text(fetch_news_v6({})), kEmptyV6);
  EXPECT_EQ(log.size(), 0u);
  // One request each: a failed mirror is not asked again within the call.
  EXPECT_EQ(world.svc.count(hosts::github_raw, kRawV6), 1u);
  EXPECT_EQ(world.svc.count(hosts::download, "/news-v6.json"), 1u);
}

// The page asks again when its live document is replaced, often while its first fetch is
// still on the wire: a call for the same addresses takes that fetch's answer, a call for other
// addresses or after a publication fetches on its own.
TEST_F(NewsFeed, CallsWhileAFetchOfTheSameMirrorsIsUnderWayShareItsAnswer) {
  using namespace std::chrono_literals;
  // Holds back the built-in mirrors' replies until open(), which keeps the first fetch under way
  // while the other calls are made.
  test::HeldReplies held;
  const std::string cards = R"({"version":6,"cards":[{"id":"a","title":"Зима"}]})";
  world.svc.on(hosts::github_raw, "GET", kRawV6, held.reply(Reply::json(cards)));
  world.svc.on(hosts::download, "GET", "/news-v6.json", held.reply(Reply::json(cards)));
  world.svc.on(hosts::download, "GET", "/other/news-v6.json", Reply::json(R"({"version":5})"));
  // std::launch::async is needed: a deferred call would start only at get(), and the waits below
  // would run out. The list is copied into the closure, so the thread does not depend on the
  // caller's.
  auto fetch = [](std::vector<std::string> mirrors) {
    return std::async(std::launch::async, [mirrors] { return news_v6_text(fetch_news_v6(mirrors)); });
  };

  auto first = fetch({});
  // The first fetch must have reached the service before the next call starts, or that call could
  // become the fetch and not the one that shares it.
  ASSERT_TRUE(world.svc.wait_for(hosts::download, "/news-v6.json", 1, 30s));
  // Named by the page, the built-in addresses make the same list.
  auto same = fetch({raw_v6()});
  // Waits until the second call is counted as a waiter. Without this the publication below could
  // come first, and the call would then fetch on its own.
  ASSERT_TRUE(wait_for_news_fetch_waiters_for_test({}, 1, 30s));
  auto other = fetch({world.svc.launcher_url(hosts::download, "/other/news-v6.json")});
  ASSERT_TRUE(world.svc.wait_for(hosts::download, "/other/news-v6.json", 1, 30s)) << "other addresses: asked at once";

  // From here on a new call may not take the answer of the fetch already running, since that was
  // asked before the publication.
  note_news_publication();
  auto after = fetch({});
  ASSERT_TRUE(world.svc.wait_for(hosts::download, "/news-v6.json", 2, 30s)) << "after a publication: asked again";
  // Comes before the first get(), which would otherwise wait on a reply still held back.
  held.open();
  const std::string answer = first.get();
  EXPECT_NE(answer.find("Зима"), std::string::npos);
  EXPECT_EQ(same.get(), answer);
  EXPECT_EQ(after.get(), answer);
  EXPECT_NE(other.get().find(R"("version":5)"), std::string::npos);
  // The first fetch, the one after the publication and the one with other addresses (which
  // end in the built-in pair): the shared call asked nothing.
  EXPECT_EQ(world.svc.count(hosts::github_raw, kRawV6), 3u);
  EXPECT_EQ(world.svc.count(hosts::download, "/news-v6.json"), 3u);
}

TEST_F(NewsFeed, CardCommandAnswersTheDocumentInKeyOrder) {
  install_command_bodies();
  // The keys are sent out of order, with cards before updated_by and tag before id, so the order
  // below is the launcher's own.
  world.svc.on(hosts::github_raw, "GET", kRawV6, Reply::json(R"({"cards":[{"tag":"t","id":"i"}],"updated_by":"b"})"));
  auto answer = test::call_command_waiting("fetch_news_v6", {{"mirrors", nlohmann::json::array()}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"version":0,"updated":"","updated_by":"b","cards":[{"id":"i","kind":"","title":"","text":"",)"
            R"("image":"","link":"","date":"","tag":"t"}]})");
}

TEST_F(NewsFeed, OlderListIsReadStrictlyAndAnsweredWithEveryKey) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;  // empty: the parse error naming the mirror
  };
  // A missing type becomes "card", while other missing text fields become empty and slides an
  // empty list. span is text, so "2" is kept and the number 1 is refused. Strictness reaches into
  // the slides: a null link there refuses the whole list.
  const std::vector<Case> cases = {
      {"missing type and slides", R"([{"id":"1","title":"Привет","unknown":[null]}])",
       R"([{"id":"1","type":"card","title":"Привет","description":"","image":"","link":"","span":"","date":"",)"
       R"("slides":[]}])"},
      {"slides missing keys", R"([{"type":"wide","span":"2","slides":[{"image":"https://i/1.png"},{}]}])",
       R"([{"id":"","type":"wide","title":"","description":"","image":"","link":"","span":"2","date":"","slides":)"
       R"([{"title":"","description":"","image":"https://i/1.png","link":""},{"title":"","description":"",)"
       R"("image":"","link":""}]}])"},
      {"[]", " [ ] \n", "[]"},
      {"span 1", R"([{"span":1}])", ""},
      {"date 5", R"([{"date":5}])", ""},
      {"title null", R"([{"title":null}])", ""},
      {"a slide's link null", R"([{"slides":[{"link":null}]}])", ""},
      {"type twice", R"([{"type":"a","type":"b"}])", ""},
      {"an object at the top", R"({"items":[]})", ""},
      {"trailing x", "[] x", ""},
  };
  for (const auto& c : cases) {
    world.svc.on(hosts::github_raw, "GET", kRawV3, Reply::json(c.body));
    test::LogLines log("Tarvelin");
    auto items = load_news_v3();
    // Expected for the refused rows as well: the line is written once the text has been
    // downloaded, before it is parsed.
    EXPECT_EQ(log.at(log::Level::Info), std::vector<std::string>{"[News] Новости загружены с " + raw_v3()}) << c.name;
    // Unlike the card document, the older list hands the caller an error and not an empty result.
    if (c.answer.empty()) {
      ASSERT_FALSE(items) << c.name;
      EXPECT_TRUE(items.error().starts_with("Ошибка парсинга новостей с " + raw_v3() + ": ")) << items.error();
    } else {
      ASSERT_TRUE(items) << c.name << ": " << items.error();
      EXPECT_EQ(json::to_string(*items), c.answer) << c.name;
    }
  }
}

TEST_F(NewsFeed, OlderListFailsWhenNoMirrorAnswers) {
  world.svc.on(hosts::download, "GET", "/cloud/news/news_v3.json", Reply::status_only(500));
  test::LogLines log("Tarvelin");
  auto items = load_news_v3();
  ASSERT_FALSE(items);
  EXPECT_EQ(items.error(), "Новости недоступны: ни одно зеркало не ответило");
  // The failure of both mirrors is reported through the error alone.
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(world.svc.count(hosts::github_raw, kRawV3), 1u);
  EXPECT_EQ(world.svc.count(hosts::download, "/cloud/news/news_v3.json"), 1u);
}

TEST_F(NewsFeed, OlderListNamesTheBrokenFirstMirrorAfterItsInfoLine) {
  world.svc.on(hosts::github_raw, "GET", kRawV3, Reply::json("[{"));
  // A valid list is ready on the second mirror, but the first success code has already decided, so
  // the parse error is returned.
  world.svc.on(hosts::download, "GET", "/cloud/news/news_v3.json", Reply::json("[]"));
  test::LogLines log("Tarvelin");
  auto items = load_news_v3();
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().starts_with("Ошибка парсинга новостей с " + raw_v3() + ": ")) << items.error();
  EXPECT_EQ(log.at(log::Level::Info), std::vector<std::string>{"[News] Новости загружены с " + raw_v3()});
}

TEST_F(NewsFeed, OlderListAsksTheConfiguredNewsMirrorsFirst) {
  RemoteConfig settings = default_remote_config();
  const std::string configured = world.svc.launcher_url(hosts::download, "/elsewhere/news_v3.json");
  settings.news_mirrors = {configured};
  // The command call below passes no mirrors, so the address has to be in the saved configuration
  // before it runs.
  ASSERT_TRUE(save_remote_config(settings));
  world.svc.on(hosts::download, "GET", "/elsewhere/news_v3.json", Reply::json(R"([{"id":"mine"}])"));
  world.svc.on(hosts::github_raw, "GET", kRawV3, Reply::json(R"([{"id":"raw"}])"));
  test::LogLines log("Tarvelin");
  install_command_bodies();
  auto answer = test::call_command_waiting("fetch_news");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"([{"id":"mine","type":"card","title":"","description":"","image":"","link":"","span":"","date":"",)"
            R"("slides":[]}])");
  EXPECT_EQ(log.at(log::Level::Info), std::vector<std::string>{"[News] Новости загружены с " + configured});

  // With no routes left the same command fails, so the earlier answer is not kept and served
  // again.
  world.svc.clear_routes();
  auto failed = test::call_command_waiting("fetch_news");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Новости недоступны: ни одно зеркало не ответило");
}

TEST_F(NewsFeed, ClientThatCannotBeBuiltFailsTheOlderListAndEmptiesTheCards) {
  // The certificate file does not exist, so no HTTP client can be built. The two forms part ways
  // here: the older list returns an error, the cards come back as the empty document, and neither
  // gets as far as sending a request.
  world.write_settings([&](nlohmann::ordered_json& doc) { doc["extra_ca_file"] = (world.home.root() / "no-ca.pem").string(); });
  test::LogLines log;
  auto items = load_news_v3();
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().starts_with("HTTP client error: ")) << items.error();
  EXPECT_EQ(news_v6_text(fetch_news_v6({})), kEmptyV6);
  EXPECT_TRUE(log.starting("WARN Tarvelin::launcher::news").empty());
  EXPECT_TRUE(log.starting("INFO Tarvelin").empty());
  EXPECT_TRUE(world.svc.requests().empty());
}

}  // namespace
}  // namespace tarvelin
