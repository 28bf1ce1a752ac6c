#include "utils/mirrors.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/http_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "support/mini_tls_server.hpp"

namespace tarvelin::utils {
namespace {

using namespace std::chrono_literals;
using test::mini::MiniTlsServer;
using test::mini::Received;
using test::mini::Reply;

constexpr std::string_view kTarget = "Tarvelin::utils::mirrors";

// Every record logged while it lives.
class LogLines {
 public:
  LogLines()
      : capture_([this](log::Level level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(target), std::string(message)});
        }) {
    log::debug("probe", "probe");
    std::lock_guard lock(mutex_);
    works_ = !lines_.empty();
    lines_.clear();
  }
  // False while logging cannot be observed in this build; the checks of log lines wait.
  bool works() const { return works_; }
  std::vector<std::string> at(log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.level == level && line.target == kTarget) out.push_back(line.message);
    return out;
  }

 private:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  bool works_ = false;
  log::ScopedCapture capture_;
};

// A mirror: a server answering a fixed table of paths, 404 elsewhere.
class Mirror {
 public:
  explicit Mirror(std::map<std::string, Reply> routes)
      : server_([routes = std::move(routes)](const Received& r) {
          auto it = routes.find(r.path);
          if (it != routes.end()) return it->second;
          Reply missing;
          missing.status = 404;
          return missing;
        }) {}
  std::string url(std::string_view path) const { return server_.url(path); }
  std::vector<Received> requests() const { return server_.requests(); }

 private:
  MiniTlsServer server_;
};

Reply body(std::string text, std::chrono::milliseconds delay = 0ms) {
  Reply r;
  r.body = std::move(text);
  r.delay = delay;
  return r;
}

// Test signatures: "<kid>|<document>" verifies and names its key.
Result<std::string> check_signature(std::string_view document, std::string_view signature) {
  auto bar = signature.find('|');
  if (bar == std::string_view::npos || signature.substr(bar + 1) != document) return fail("подпись не сошлась");
  return std::string(signature.substr(0, bar));
}

std::map<std::string, Reply> signed_doc(std::string doc, std::string kid, std::chrono::milliseconds delay = 0ms) {
  return {{"/live.json", body(doc, delay)}, {"/live.json.sig", body(kid + "|" + doc, delay)}};
}

class MirrorsTest : public ::testing::Test {
 protected:
  MirrorsTest() {
    auto built = http::Client::create({});
    EXPECT_TRUE(built) << built.error();
    client_.emplace(*built);
  }
  const http::Client& client() const { return *client_; }

  test::mini::ScopedTransport transport_{test::mini::TestPki::shared().ca_pem};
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
      {{"https://", "\thttps://f.example\n"}, {" raw default "}, {"https://", "https://f.example", " raw default "}},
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
  Mirror mirror({{"/doc.json", body("doc")}, {"/doc.json.sig", body("k|doc")}});
  auto got = fetch_with_signature(client(), mirror.url("/doc.json?v=2"), 42);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->url, mirror.url("/doc.json?v=2"));
  EXPECT_EQ(got->document, "doc");
  EXPECT_EQ(got->signature, "k|doc");
  std::vector<std::string> targets;
  for (const auto& r : mirror.requests()) targets.push_back(r.target);
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/doc.json.sig?t=42", "/doc.json?v=2&t=42"}));
}

TEST_F(MirrorsTest, FirstVerifiedCopyInListOrderWinsOverTheFirstToArrive) {
  Mirror slow(signed_doc("first", "content-2026-09", 600ms));
  Mirror fast(signed_doc("second", "content-reserve"));
  const auto start = std::chrono::steady_clock::now();
  auto got = fetch_signed_from_mirrors(client(), {slow.url("/live.json"), fast.url("/live.json")},
                                       check_signature, 7);
  ASSERT_TRUE(got);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(got->mirror_url, slow.url("/live.json"));
  EXPECT_EQ(got->document, "first");
  EXPECT_EQ(got->signature, "content-2026-09|first");
  EXPECT_EQ(got->key_id, "content-2026-09");
}

TEST_F(MirrorsTest, CopiesWithoutOrFailingTheirSignatureAreSkipped) {
  LogLines logs;
  Mirror unsigned_mirror({{"/live.json", body("lonely")}});
  Mirror forged({{"/live.json", body("forged")}, {"/live.json.sig", body("k|other text")}});
  Mirror good(signed_doc("good", "content-reserve"));
  const std::string a = unsigned_mirror.url("/live.json"), b = forged.url("/live.json"), c = good.url("/live.json");

  auto got = fetch_signed_from_mirrors(client(), {a, b, c}, check_signature, 1);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->mirror_url, c);
  EXPECT_EQ(got->key_id, "content-reserve");
  if (logs.works()) {
    EXPECT_EQ(logs.at(log::Level::Debug), (std::vector<std::string>{cat("[Mirrors] ", a, ".sig вернул 404 Not Found")}));
    EXPECT_EQ(logs.at(log::Level::Warn),
              (std::vector<std::string>{cat("[Mirrors] ", a, " без подписи, пропущен"),
                                        cat("[Mirrors] ", b, " не прошёл проверку подписи: подпись не сошлась")}));
  }

  EXPECT_FALSE(fetch_signed_from_mirrors(client(), {a, b}, check_signature, 1));
  EXPECT_FALSE(fetch_signed_from_mirrors(client(), {}, check_signature, 1));
}

TEST_F(MirrorsTest, PlainFetchTakesTheFirstSuccessInListOrder) {
  LogLines logs;
  Mirror missing({});
  Mirror slow({{"/news.json", body("slow news", 500ms)}});
  Mirror fast({{"/news.json", body("fast news")}});
  const std::string a = missing.url("/news.json"), b = slow.url("/news.json"), c = fast.url("/news.json");
  auto got = fetch_text_from_mirrors(client(), {a, b, c}, 9);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "slow news");
  EXPECT_EQ(got->mirror_url, b);
  EXPECT_EQ(slow.requests().at(0).target, "/news.json?t=9");
  if (logs.works()) {
    EXPECT_EQ(logs.at(log::Level::Debug), (std::vector<std::string>{cat("[Mirrors] ", a, " вернул 404 Not Found")}));
  }

  EXPECT_FALSE(fetch_text_from_mirrors(client(), {a}, 9));
  EXPECT_FALSE(fetch_text_from_mirrors(client(), {}, 9));
}

TEST_F(MirrorsTest, TimeLimitEndsEveryMirrorTogether) {
  LogLines logs;
  Mirror late_a({{"/doc", body("a", 5s)}, {"/doc.sig", body("k|a", 5s)}});
  Mirror late_b({{"/doc", body("b", 5s)}, {"/doc.sig", body("k|b", 5s)}});
  const std::vector<std::string> mirrors = {late_a.url("/doc"), late_b.url("/doc")};
  const FetchLimits limits{300ms};

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_text_from_mirrors(client(), mirrors, 1, limits));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  if (logs.works()) {
    EXPECT_EQ(logs.at(log::Level::Debug),
              (std::vector<std::string>{cat("[Mirrors] ", mirrors[0], " не ответил за 300ms"),
                                        cat("[Mirrors] ", mirrors[1], " не ответил за 300ms")}));
  }

  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_signed_from_mirrors(client(), mirrors, check_signature, 1, limits));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  if (logs.works()) {
    EXPECT_EQ(logs.at(log::Level::Debug).size(), 2u);  // nothing new: signed fetches stay quiet
    EXPECT_TRUE(logs.at(log::Level::Warn).empty());
  }
}

TEST_F(MirrorsTest, UnreachableMirrorIsLoggedWithTheClientsError) {
  LogLines logs;
  int closed_port;
  {
    test::mini::SilentListener probe;  // take a free port, then let it go: connections are refused
    closed_port = probe.port();
  }
  Mirror good({{"/top.json", body("top")}});
  const std::string dead = cat("https://127.0.0.1:", closed_port, "/top.json");
  auto got = fetch_text_from_mirrors(client(), {dead, good.url("/top.json")}, 5);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "top");
  if (logs.works()) {
    auto lines = logs.at(log::Level::Debug);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(cat("[Mirrors] ", dead, " недоступен: error sending request for url (", dead, "?t=5): ")))
        << lines[0];
  }
}

TEST_F(MirrorsTest, OversizedBodiesAreFailedMirrors) {
  const std::string huge((16u << 20) + 1, 'h');
  const std::string exact(16u << 20, 'e');
  Mirror big({{"/live.json", body(huge)}, {"/live.json.sig", body("k")}, {"/plain", body(huge)}});
  Mirror fits({{"/live.json", body(exact)}, {"/live.json.sig", body("k")}, {"/plain", body("small")}});
  auto any_signature = [](std::string_view, std::string_view sig) -> Result<std::string> { return std::string(sig); };

  auto signed_copy = fetch_signed_from_mirrors(client(), {big.url("/live.json"), fits.url("/live.json")},
                                               any_signature, 3);
  ASSERT_TRUE(signed_copy);
  EXPECT_EQ(signed_copy->mirror_url, fits.url("/live.json"));
  EXPECT_EQ(signed_copy->document.size(), exact.size());

  auto plain = fetch_text_from_mirrors(client(), {big.url("/plain"), fits.url("/plain")}, 3);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "small");
  EXPECT_FALSE(fetch_text(client(), big.url("/plain"), big.url("/plain")));
}

TEST_F(MirrorsTest, SingleFetchesAnswerTheBodyText) {
  Reply gone;
  gone.status = 410;
  Mirror mirror({{"/a", body("\xEF\xBB\xBFtext")}, {"/gone", gone}});
  EXPECT_EQ(fetch_text(client(), mirror.url("/a?t=1"), mirror.url("/a")), "text");
  EXPECT_EQ(fetch_fresh_text(client(), mirror.url("/a"), 77), "text");
  EXPECT_EQ(mirror.requests().back().target, "/a?t=77");
  EXPECT_FALSE(fetch_fresh_text(client(), mirror.url("/gone"), 77));
  EXPECT_FALSE(fetch_with_signature(client(), mirror.url("/gone"), 77));
  auto unsigned_copy = fetch_with_signature(client(), mirror.url("/a"), 77);
  ASSERT_TRUE(unsigned_copy);
  EXPECT_FALSE(unsigned_copy->signature);
}

}  // namespace
}  // namespace tarvelin::utils
