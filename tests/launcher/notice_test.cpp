// The security notice against the service double playing the raw-content mirror and the
// download host: strict reading, label defaults, the built-in fallback and the four log lines.
#include "launcher/notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/command_bodies.hpp"
#include "support/command_call.hpp"
#include "support/log_lines.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

using test::Reply;
namespace hosts = test::hosts;

// Path asked of the raw-content host: the repository, then the branch and the file name. Rows
// register replies and count requests under this exact text, so a changed address in the fetch
// code shows up as the built-in fallback.
const std::string kRawNotice = "/" + std::string(test::kMakerRepo) + "/main/GDPR.json";
constexpr const char* kTarget = "Tarvelin::launcher::notice";

// The test framework builds a new fixture for each test, so registered replies, the request record
// and rewritten settings do not carry over from one test to the next.
class NoticeFeed : public ::testing::Test {
 protected:
  // The full mirror address as the launcher forms it against the double. The tests need it because
  // the log lines quote the address the text came from.
  std::string raw() const { return world.svc.launcher_url(hosts::github_raw, kRawNotice); }
  std::string download() const { return world.svc.launcher_url(hosts::download, "/GDPR.json"); }

  test::ServiceWorld world;
};

TEST_F(NoticeFeed, DocumentIsReadStrictlyWithEachLabelDefaultingAlone) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;  // empty: refused, the built-in notice and the WARN line
    // Fits documents with "enabled" false or absent. A row whose answer is enabled has to pass the
    // other word, and refused rows never read this member.
    const char* shown = "выключено";
  };
  // Written compactly and in the order the serialiser uses, so the same text serves as the body
  // and as the expected answer: nothing may be lost, reordered or reformatted on the way.
  const std::string full =
      R"({"enabled":true,"version":7,"title":"Правила","rules":{"title":"Условия","subtitle":"Нельзя:",)"
      R"("items":["1. Читы","⚠️ Бан"]},"privacy":{"title":"Данные","paragraphs":["Собираем ПК."]},)"
      R"("support":{"text":"Пишите:","url":"https://discord.gg/x"},"ui":{"accept_label":"Да","decline_label":"Нет"}})";
  // What "{}" reads as: blank texts, empty lists, version 0, yet both button labels filled in. The
  // other sparse rows derive their answer from this text.
  const std::string empty =
      R"({"enabled":false,"version":0,"title":"","rules":{"title":"","subtitle":"","items":[]},)"
      R"("privacy":{"title":"","paragraphs":[]},"support":{"text":"","url":""},)"
      R"("ui":{"accept_label":"Принимаю","decline_label":"Не принимаю"}})";
  // Swaps the first occurrence of `from` in the empty document. `from` has to occur there:
  // otherwise find gives npos and replace throws std::out_of_range, which ends the test instead of
  // failing one row.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = empty;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // An absent key takes its default, but a declared key holding null is refused, while an
  // undeclared key may hold anything. The version is bounded by 32 unsigned bits: 4294967295 is
  // read, 4294967296 and -1 are not. One bad field refuses the document as a whole.
  const std::vector<Case> cases = {
      {"full", full, full, "показывается"},
      {"{}", "{}", empty},
      {"enabled alone", R"({"enabled":true})", with(R"("enabled":false)", R"("enabled":true)"), "показывается"},
      {"ui with one label", R"({"ui":{"accept_label":"Согласен"}})", with("\"Принимаю\"", "\"Согласен\"")},
      {"undeclared keys", R"({"extra":null,"rules":{"more":[1]},"version":4294967295})",
       with(R"("version":0)", R"("version":4294967295)")},
      {"trailing blanks", "{} \t\r\n ", empty},
      {"a repeated key", R"({"title":"a","title":"b"})", ""},
      {"a repeated key inside", R"({"ui":{"accept_label":"a","accept_label":"b"}})", ""},
      {"version -1", R"({"version":-1})", ""},
      {"version 2^32", R"({"version":4294967296})", ""},
      {"items [1]", R"({"rules":{"items":[1]}})", ""},
      {"title null", R"({"title":null})", ""},
      {"ui null", R"({"ui":null})", ""},
      {"trailing x", "{} x", ""},
      {"an array", "[]", ""},
  };
  for (const auto& c : cases) {
    // Registers the row's body over that of the previous row on the same path. The download host
    // gets no reply here, so an accepted answer can only have come from this body.
    world.svc.on(hosts::github_raw, "GET", kRawNotice, Reply::json(c.body));
    // Created inside the loop so that the counts below cover one fetch and not the rows before it.
    test::LogLines log(kTarget);
    const std::string answer = json::to_string(fetch_security_notice());
    if (c.answer.empty()) {
      EXPECT_EQ(answer, json::to_string(builtin_security_notice())) << c.name;
      auto warns = log.at(log::Level::Warn);
      // An assertion rather than an expectation because warns[0] is read next. Its failure leaves
      // the whole test, so later rows are then not run.
      ASSERT_EQ(warns.size(), 1u) << c.name;
      // Just the beginning is compared, since the parser's reason follows the colon and differs
      // from row to row.
      EXPECT_TRUE(warns[0].starts_with("[Notice] Некорректный GDPR.json с " + raw() + ": ")) << warns[0];
      // The total is one as well, so a refused document must not also log that the text was
      // loaded.
      EXPECT_EQ(log.size(), 1u) << c.name;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
      // Comparing the whole list proves both the wording and that a single Info line was written.
      EXPECT_EQ(log.at(log::Level::Info),
                std::vector<std::string>{"[Notice] Текст уведомления загружен с " + raw() +
                                         " · окно при запуске: " + c.shown})
          << c.name;
      EXPECT_EQ(log.size(), 1u) << c.name;
    }
  }
}

TEST_F(NoticeFeed, FaultNamesTheRecordItExpected) {
  // An empty array stands where the privacy object belongs. The warning has to carry the name of
  // the expected record, so whoever edits the document can tell which part is wrong.
  world.svc.on(hosts::github_raw, "GET", kRawNotice, Reply::json(R"({"privacy":[]})"));
  test::LogLines log(kTarget);
  (void)fetch_security_notice();
  auto warns = log.at(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find("struct NoticePrivacy"), std::string::npos) << warns[0];
}

TEST_F(NoticeFeed, RawContentMirrorDecidesBeforeTheDownloadHost) {
  world.svc.on(hosts::download, "GET", "/GDPR.json", Reply::json(R"({"enabled":true,"version":9})"));
  // The reply succeeds but its body breaks off inside `true`. A successful status settles which
  // mirror is used, even though the valid version 9 waits on the second host.
  world.svc.on(hosts::github_raw, "GET", kRawNotice, Reply::json(R"({"enabled":tru})"));
  test::LogLines log(kTarget);
  EXPECT_EQ(fetch_security_notice(), builtin_security_notice()) << "an invalid first body hides a valid second";
  EXPECT_EQ(log.at(log::Level::Warn).size(), 1u);

  // A failing status, unlike a bad body, lets the search go on. The built-in notice is version 2
  // and disabled, so version 9 and enabled can only come from the download host.
  world.svc.on(hosts::github_raw, "GET", kRawNotice, Reply::status_only(502));
  SecurityNotice from_download = fetch_security_notice();
  EXPECT_TRUE(from_download.enabled);
  EXPECT_EQ(from_download.version, 9u);
  // The log has been collecting since before the first fetch, so the newest Info line is the one
  // that belongs to this fetch.
  EXPECT_EQ(log.at(log::Level::Info).back(),
            "[Notice] Текст уведомления загружен с " + download() + " · окно при запуске: показывается");
}

TEST_F(NoticeFeed, BothMirrorsDownAnswerTheBuiltInNotice) {
  test::LogLines log(kTarget);
  // Command bodies have to be installed before the call by name below. Neither host has a reply
  // registered, which is how both mirrors count as down.
  install_command_bodies();
  auto answer = test::call_command_waiting("fetch_security_notice");
  ASSERT_TRUE(answer) << answer.error();
  // The command must hand the page the same text as the direct serialisation, including the order
  // of keys.
  EXPECT_EQ(answer->dump(), json::to_string(builtin_security_notice()));
  EXPECT_EQ((*answer)["enabled"], false);
  EXPECT_EQ((*answer)["version"], 2);
  EXPECT_EQ(log.at(log::Level::Warn),
            std::vector<std::string>{"[Notice] Зеркала недоступны, показываем встроенный текст"});
  // One request for each host: a mirror that fails is not tried again.
  EXPECT_EQ(world.svc.count(hosts::github_raw, kRawNotice), 1u);
  EXPECT_EQ(world.svc.count(hosts::download, "/GDPR.json"), 1u);
}

TEST_F(NoticeFeed, BuiltInNoticeTakesTheAdministratorsAndTheInviteFromTheBuildSettings) {
  // Taken before the settings are rewritten, so it shows the notice under the settings the fixture
  // starts with.
  const SecurityNotice standard = builtin_security_notice();
  EXPECT_EQ(standard.title, "Уведомление и соглашения");
  // Stops the test if the list is shorter, because items[5] is read below.
  ASSERT_EQ(standard.rules.items.size(), 6u);
  EXPECT_EQ(standard.privacy.paragraphs.size(), 3u);
  EXPECT_TRUE(standard.rules.items[5].starts_with("\u26A0\uFE0F "));
  EXPECT_EQ(standard.ui, default_notice_ui());
  EXPECT_EQ(default_notice_ui().accept_label, "Принимаю");
  EXPECT_EQ(default_notice_ui().decline_label, "Не принимаю");

  // The second call to builtin_security_notice has to see these values, so the notice must be
  // built from the current settings and not kept from the first call.
  world.write_settings([](nlohmann::ordered_json& doc) {
    doc["notice_admins"] = {"Первый", "Второй"};
    doc["bug_report_invite"] = "https://discord.gg/bugs-test";
  });
  const SecurityNotice configured = builtin_security_notice();
  // The names are joined with a comma and a blank and set in the middle of the fifth rule, so the
  // sentence has to read properly around a list of names.
  EXPECT_EQ(configured.rules.items[4],
            "\u26A0\uFE0F Администрация в лице Первый, Второй, разработчиков и модераторов вправе ограничить доступ "
            "к серверу в любой момент без объяснения причин.");
  EXPECT_EQ(configured.support.url, "https://discord.gg/bugs-test");
}

TEST_F(NoticeFeed, ClientThatCannotBeBuiltGivesTheBuiltInNotice) {
  // Points the additional certificate file at a path that does not exist in the temporary home,
  // which makes building the HTTP client fail before an address is tried.
  world.write_settings([&](nlohmann::ordered_json& doc) { doc["extra_ca_file"] = (world.home.root() / "no-ca.pem").string(); });
  test::LogLines log(kTarget);
  EXPECT_EQ(fetch_security_notice(), builtin_security_notice());
  auto warns = log.at(log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  // The reason between the brackets depends on the failure, so the start and the end of the line
  // are checked separately.
  EXPECT_TRUE(warns[0].starts_with("[Notice] HTTP клиент недоступен (Не удалось создать HTTP клиент: ")) << warns[0];
  EXPECT_TRUE(warns[0].ends_with("), встроенный текст")) << warns[0];
  // Without a client nothing may reach the network, not even the second mirror.
  EXPECT_TRUE(world.svc.requests().empty());
}

}  // namespace
}  // namespace tarvelin
