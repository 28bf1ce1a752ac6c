#include "utils/mirrors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/clock.hpp"
#include "core/http_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "support/log_lines.hpp"
#include "support/service_double.hpp"
#include "support/settings_file.hpp"
#include "support/test_keys.hpp"
#include "utils/signing.hpp"

namespace tarvelin::utils {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::Reply;
namespace hosts = test::hosts;

constexpr std::string_view kTarget = "Tarvelin::utils::mirrors";

// Every record of the mirrors' target logged while it lives.
struct LogLines : test::LogLines {
  LogLines() : test::LogLines(std::string(kTarget)) {}
};

// Test signatures for the order rules: "<kid>|<document>" verifies and names its key.
Result<std::string> check_signature(std::string_view document, std::string_view signature) {
  auto bar = signature.find('|');
  if (bar == std::string_view::npos || signature.substr(bar + 1) != document) return fail("подпись не сошлась");
  return std::string(signature.substr(0, bar));
}

class MirrorsTest : public ::testing::Test {
 protected:
  MirrorsTest() {
    auto built = http::Client::create({});
    EXPECT_TRUE(built) << built.error();
    client_.emplace(*built);
  }
  const http::Client& client() const { return *client_; }
  test::ServiceDouble& svc() { return world_.svc; }
  std::string url(std::string_view host, std::string_view path) const { return world_.svc.url(host, path); }

  // A document and its test signature on one host.
  void serve(std::string_view host, const std::string& path, const std::string& doc, const std::string& kid,
             std::chrono::milliseconds delay = 0ms) {
    svc().on(host, "GET", path, Reply::json(doc).with_delay(delay));
    svc().on(host, "GET", path + ".sig", Reply::json(kid + "|" + doc).with_delay(delay));
  }

  test::ServiceWorld world_;
  std::optional<http::Client> client_;
};

TEST(MergeMirrors, ConfiguredFirstThenDefaults) {
  struct Case {
    std::vector<std::string> configured, defaults, expected;
  };
  const Case cases[] = {
      {{"  https://a.example/x  ", "HTTPS://b.example/", "http://c.example/", "https://a.example/x"},
       {"https://d.example/", "https://a.example/x"},
       {"https://a.example/x", "https://d.example/"}},
      {{}, {"https://d.example/", "https://e.example/", "https://d.example/"},
       {"https://d.example/", "https://e.example/"}},
      {{"https://", "\u00a0https://f.example\n", "", "   "}, {" raw default "},
       {"https://", "https://f.example", " raw default "}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_mirrors(c.configured, c.defaults), c.expected);
}

TEST(CacheBuster, StampGoesBeforeTheFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/live.json", "https://h/live.json?t=42"},
      {"https://h/live.json?v=2", "https://h/live.json?v=2&t=42"},
      {"https://h/live.json#top", "https://h/live.json?t=42#top"},
      {"https://h/live.json?v=2#a?b", "https://h/live.json?v=2&t=42#a?b"},
      {"https://h/live.json#a?b", "https://h/live.json?t=42#a?b"},
  };
  for (const auto& [url, busted] : cases) EXPECT_EQ(cache_busted(url, 42), busted) << url;
}

TEST(CacheBuster, SignatureSitsBesideTheDocumentWithoutQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/cloud/live.json", "https://h/cloud/live.json.sig"},
      {"https://h/cloud/live.json?x=1", "https://h/cloud/live.json.sig"},
      {"https://h/cloud/live.json#f?x", "https://h/cloud/live.json.sig"},
  };
  for (const auto& [url, sig] : cases) EXPECT_EQ(signature_url(url), sig) << url;
}

TEST(CacheBuster, StampIsWholeUnixSecondsOfTheClock) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock installed(manual);
  manual->advance(std::chrono::hours(24 * 365));  // a year ahead: only the installed clock knows
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(manual->wall_now().time_since_epoch());
  EXPECT_EQ(mirror_stamp(), static_cast<std::uint64_t>(expected.count()));
}

TEST(FetchLimitsDefault, TwelveSecondsAndSixteenMebibytes) {
  EXPECT_EQ(FetchLimits{}.time, 12s);
  EXPECT_EQ(FetchLimits{}.max_bytes, 16u << 20);
}

TEST(DecodeText, CharsetsMarksAndMalformedBytes) {
  struct Case {
    std::string body, content_type, expected;
  };
  const Case cases[] = {
      {"plain", "", "plain"},
      {"\xEF\xBB\xBF{\"a\":1}", "application/json", "{\"a\":1}"},
      {"a\xFF" "b", "text/plain", "a\xEF\xBF\xBD" "b"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "text/plain; charset=windows-1251", "Привет"},
      {"\xCF\xF0\xE8", "text/plain; Charset=\"WINDOWS-1251\"", "При"},
      {"\xEF\xBB\xBF\xD0\x9F", "text/plain; charset=windows-1251", "П"},  // the mark wins
      {std::string("\xFF\xFE\x1F\x04", 4), "", "П"},
      {"caf\xC3\xA9", "text/plain; charset=no-such-charset", "café"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::decode_text(c.body, c.content_type), c.expected) << c.body;
}

TEST_F(MirrorsTest, RequestsCarryTheStampAndTheSignatureSitsBeside) {
  serve(hosts::download, "/doc.json", "doc", "k");
  auto got = fetch_with_signature(client(), url(hosts::download, "/doc.json?v=2"), 42);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->url, url(hosts::download, "/doc.json?v=2"));
  EXPECT_EQ(got->document, "doc");
  EXPECT_EQ(got->signature, "k|doc");
  std::vector<std::string> targets;
  for (const auto& r : svc().requests()) targets.push_back(r.target);
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/doc.json.sig?t=42", "/doc.json?v=2&t=42"}));
}

TEST_F(MirrorsTest, FirstVerifiedCopyInListOrderWinsOverTheFirstToArrive) {
  serve(hosts::download, "/live.json", "first", "content-2026-09", 600ms);
  serve(hosts::github_raw, "/live.json", "second", "content-reserve");
  const auto start = std::chrono::steady_clock::now();
  auto got = fetch_signed_from_mirrors(
      client(), {url(hosts::download, "/live.json"), url(hosts::github_raw, "/live.json")}, check_signature, 7);
  ASSERT_TRUE(got);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(got->mirror_url, url(hosts::download, "/live.json"));
  EXPECT_EQ(got->document, "first");
  EXPECT_EQ(got->signature, "content-2026-09|first");
  EXPECT_EQ(got->key_id, "content-2026-09");
}

TEST_F(MirrorsTest, RealSignaturesVerifyAgainstTheKeyring) {
  const test::TestKeys& keys = world_.keys;
  Keyring ring;
  for (const auto& entry : keys.content_keyring()) ring.push_back({entry.kid, entry.key});
  const std::string doc = R"({"revision":5})";
  svc().serve_signed(hosts::download, "/live.json", doc, keys.key("content-reserve"));
  svc().serve_signed(hosts::github_raw, "/live.json", doc, keys.content(), test::SigForm::positional);

  const std::vector<std::string> mirrors = {url(hosts::download, "/live.json"), url(hosts::github_raw, "/live.json")};
  auto got = fetch_signed_from_mirrors(client(), mirrors, ring, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mirror_url, mirrors[0]);
  EXPECT_EQ(got->document, doc);
  EXPECT_EQ(got->key_id, "content-reserve");

  // The keyring built into the launcher knows none of the test keys. (CONTENT_KEYS follows the
  // settings file, which this test's world points at the test keys.)
  LogLines logs;
  EXPECT_FALSE(fetch_signed_from_mirrors(client(), mirrors, BuildSettings{}.content_keys, 3));
  EXPECT_EQ(logs.at(log::Level::Warn).size(), 2u);
}

TEST_F(MirrorsTest, CopiesWithoutOrFailingTheirSignatureAreSkipped) {
  LogLines logs;
  svc().on(hosts::download, "GET", "/live.json", Reply::json("lonely"));
  svc().on(hosts::github_raw, "GET", "/live.json", Reply::json("forged"));
  svc().on(hosts::github_raw, "GET", "/live.json.sig", Reply::json("k|other text"));
  serve(hosts::api, "/live.json", "good", "content-reserve");
  const std::string a = url(hosts::download, "/live.json"), b = url(hosts::github_raw, "/live.json"),
                    c = url(hosts::api, "/live.json");

  auto got = fetch_signed_from_mirrors(client(), {a, b, c}, check_signature, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mirror_url, c);
  EXPECT_EQ(got->key_id, "content-reserve");
  EXPECT_EQ(logs.at(log::Level::Debug), (std::vector<std::string>{cat("[Mirrors] ", a, ".sig вернул 404 Not Found")}));
  EXPECT_EQ(logs.at(log::Level::Warn),
            (std::vector<std::string>{cat("[Mirrors] ", a, " без подписи, пропущен"),
                                      cat("[Mirrors] ", b, " не прошёл проверку подписи: подпись не сошлась")}));

  EXPECT_FALSE(fetch_signed_from_mirrors(client(), {a, b}, check_signature, 1));
  EXPECT_FALSE(fetch_signed_from_mirrors(client(), {}, check_signature, 1));
}

TEST_F(MirrorsTest, PlainFetchTakesTheFirstSuccessInListOrder) {
  LogLines logs;
  svc().on(hosts::github_raw, "GET", "/news.json", Reply::json("slow news").with_delay(500ms));
  svc().on(hosts::api, "GET", "/news.json", Reply::json("fast news"));
  const std::string a = url(hosts::download, "/news.json"), b = url(hosts::github_raw, "/news.json"),
                    c = url(hosts::api, "/news.json");
  auto got = fetch_text_from_mirrors(client(), {a, b, c}, 9);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "slow news");
  EXPECT_EQ(got->mirror_url, b);
  EXPECT_EQ(svc().find(hosts::github_raw, "/news.json").at(0).target, "/news.json?t=9");
  EXPECT_EQ(logs.at(log::Level::Debug), (std::vector<std::string>{cat("[Mirrors] ", a, " вернул 404 Not Found")}));

  EXPECT_FALSE(fetch_text_from_mirrors(client(), {a}, 9));
  EXPECT_FALSE(fetch_text_from_mirrors(client(), {}, 9));
}

TEST_F(MirrorsTest, TimeLimitEndsEveryMirrorTogether) {
  LogLines logs;
  serve(hosts::download, "/doc", "a", "k", 5s);
  serve(hosts::github_raw, "/doc", "b", "k", 5s);
  const std::vector<std::string> mirrors = {url(hosts::download, "/doc"), url(hosts::github_raw, "/doc")};
  const FetchLimits limits{300ms};

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_text_from_mirrors(client(), mirrors, 1, limits));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(logs.at(log::Level::Debug),
            (std::vector<std::string>{cat("[Mirrors] ", mirrors[0], " не ответил за 300ms"),
                                      cat("[Mirrors] ", mirrors[1], " не ответил за 300ms")}));

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_signed_from_mirrors(client(), mirrors, check_signature, 1, limits));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(logs.at(log::Level::Debug).size(), 2u);  // nothing new: signed fetches stay quiet
  EXPECT_TRUE(logs.at(log::Level::Warn).empty());
}

TEST_F(MirrorsTest, UnreachableMirrorIsLoggedWithTheClientsError) {
  LogLines logs;
  svc().on(hosts::github_raw, "GET", "/top.json", Reply::json("top"));
  const std::string dead = svc().url(hosts::download, "/top.json", svc().refused_port());
  auto got = fetch_text_from_mirrors(client(), {dead, url(hosts::github_raw, "/top.json")}, 5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "top");
  auto lines = logs.at(log::Level::Debug);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(cat("[Mirrors] ", dead, " недоступен: error sending request for url (",
                                       cache_busted(dead, 5), "): ")))
      << lines[0];
}

TEST_F(MirrorsTest, OversizedBodiesAreFailedMirrors) {
  LogLines logs;
  const std::string huge((16u << 20) + 1, 'h');
  const std::string exact(16u << 20, 'e');
  svc().on(hosts::download, "GET", "/live.json", Reply::bytes(huge));
  svc().on(hosts::download, "GET", "/live.json.sig", Reply::bytes("k"));
  svc().on(hosts::download, "GET", "/plain", Reply::bytes(huge));
  svc().on(hosts::github_raw, "GET", "/live.json", Reply::bytes(exact));
  svc().on(hosts::github_raw, "GET", "/live.json.sig", Reply::bytes("k"));
  svc().on(hosts::github_raw, "GET", "/plain", Reply::bytes("small"));
  auto any_signature = [](std::string_view, std::string_view sig) -> Result<std::string> { return std::string(sig); };

  auto signed_copy = fetch_signed_from_mirrors(
      client(), {url(hosts::download, "/live.json"), url(hosts::github_raw, "/live.json")}, any_signature, 3);
  ASSERT_TRUE(signed_copy);
  EXPECT_EQ(signed_copy->mirror_url, url(hosts::github_raw, "/live.json"));
  EXPECT_EQ(signed_copy->document.size(), exact.size());

  auto plain = fetch_text_from_mirrors(client(), {url(hosts::download, "/plain"), url(hosts::github_raw, "/plain")}, 3);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "small");
  EXPECT_FALSE(fetch_text(client(), url(hosts::download, "/plain"), url(hosts::download, "/plain")));
  EXPECT_EQ(logs.at(log::Level::Debug).back(),
            cat("[Mirrors] ", url(hosts::download, "/plain"), " прислал ответ длиннее 16777216 байт, пропущен"));
}

TEST_F(MirrorsTest, SingleFetchesAnswerTheBodyText) {
  svc().on(hosts::download, "GET", "/a", Reply::bytes("\xEF\xBB\xBFtext"));
  svc().on(hosts::download, "GET", "/cp1251",
           Reply::bytes("\xCF\xF0\xE8").with_header("Content-Type", "text/plain; charset=windows-1251"));
  svc().on(hosts::download, "GET", "/gone", Reply::status_only(410));
  svc().on(hosts::download, "GET", "/cut", Reply::bytes(std::string(5000, 'c')).cut(100));
  LogLines logs;
  EXPECT_EQ(fetch_text(client(), url(hosts::download, "/a?t=1"), url(hosts::download, "/a")), "text");
  EXPECT_EQ(fetch_fresh_text(client(), url(hosts::download, "/cp1251"), 77), "При");
  EXPECT_EQ(svc().requests().back().target, "/cp1251?t=77");
  EXPECT_FALSE(fetch_fresh_text(client(), url(hosts::download, "/gone"), 77));
  EXPECT_FALSE(fetch_with_signature(client(), url(hosts::download, "/gone"), 77));
  auto unsigned_copy = fetch_with_signature(client(), url(hosts::download, "/a"), 77);
  ASSERT_TRUE(unsigned_copy);
  EXPECT_FALSE(unsigned_copy->signature);

  // A body cut short is no answer and no log line of its own.
  const auto before = logs.at(log::Level::Debug).size();
  EXPECT_FALSE(fetch_text(client(), url(hosts::download, "/cut"), url(hosts::download, "/cut")));
  EXPECT_EQ(logs.at(log::Level::Debug).size(), before);
}

}  // namespace
}  // namespace tarvelin::utils
