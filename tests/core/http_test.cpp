#include "core/http.hpp"
#include "core/strings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/mini_tls_server.hpp"
#include "support/temp_home.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
using test::mini::MiniTlsServer;
using test::mini::Received;
using test::mini::Reply;

Reply ok(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

http::Client make_client(http::ClientSettings settings = {}) {
  auto client = http::Client::create(std::move(settings));
  EXPECT_TRUE(client.has_value()) << client.error();
  return *client;
}

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HttpTest : public ::testing::Test {
 protected:
  test::mini::ScopedTransport transport_{test::mini::TestPki::shared().ca_pem};
};

TEST_F(HttpTest, BuildersSendTheirUserAgentAndHeaders) {
  MiniTlsServer server([](const Received&) { return ok("fine"); });
  struct Case {
    const char* name;
    Result<http::Client> (*build)();
    const char* user_agent;
    std::optional<std::string> auth;
  };
  const Case cases[] = {
      {"api", utils::build_api_client, "Tarvelin Launcher/7.0.0", "Palimora-Sanctioned-Courier-7391"},
      {"download", utils::build_download_client, "Tarvelin Launcher", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = c.build();
    ASSERT_TRUE(client) << client.error();
    auto answer = client->send(get(server.url(cat("/", c.name))));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->body, "fine");
    const Received seen = server.requests().back();
    EXPECT_EQ(seen.path, cat("/", c.name));
    EXPECT_EQ(seen.header("User-Agent"), c.user_agent);
    EXPECT_EQ(seen.header("x-launcher-auth"), c.auth);
  }
}

TEST(HttpClients, BuilderSettingsAreTheDocumentedOnes) {
  const auto api = utils::api_client_settings();
  EXPECT_EQ(api.user_agent, "Tarvelin Launcher/7.0.0");
  EXPECT_EQ(api.default_headers, (http::Headers{{"x-launcher-auth", "Palimora-Sanctioned-Courier-7391"}}));
  EXPECT_EQ(api.connect_timeout, 5s);
  EXPECT_EQ(api.total_timeout, 600s);
  EXPECT_FALSE(api.idle_connection_age);
  EXPECT_FALSE(api.max_idle_connections);
  EXPECT_FALSE(api.tcp_keepalive_idle);

  const auto dl = utils::download_client_settings();
  EXPECT_EQ(dl.user_agent, "Tarvelin Launcher");
  EXPECT_TRUE(dl.default_headers.empty());
  EXPECT_EQ(dl.connect_timeout, 30s);
  EXPECT_EQ(dl.total_timeout, 7200s);
  EXPECT_EQ(dl.idle_connection_age, 120s);
  EXPECT_EQ(dl.max_idle_connections, 32u);
  EXPECT_EQ(dl.tcp_keepalive_idle, 30s);
}

TEST(HttpClients, BuildFailureNamesTheClient) {
  test::TempHome home;
  test::mini::ScopedTransport transport(home.root() / "missing-ca.pem");
  auto api = utils::build_api_client();
  ASSERT_FALSE(api);
  EXPECT_TRUE(api.error().starts_with("Не удалось создать HTTP клиент: cannot read the CA file ")) << api.error();
  auto dl = utils::build_download_client();
  ASSERT_FALSE(dl);
  EXPECT_TRUE(dl.error().starts_with("Не удалось создать download клиент: ")) << dl.error();
}

TEST(HttpStatus, ReasonPhrases) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text);
}

TEST_F(HttpTest, StatusHeadersAndBodyOfAnAnswer) {
  MiniTlsServer server([](const Received& r) {
    Reply reply;
    reply.status = r.path == "/missing" ? 404 : 200;
    reply.headers = {{"X-Thing", "one"}, {"Content-Type", "text/plain"}};
    reply.body = r.method + " " + r.body + " " + r.header("X-Custom").value_or("-");
    return reply;
  });
  auto client = make_client();
  auto missing = client.send(get(server.url("/missing")));
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->status_text, "404 Not Found");
  EXPECT_FALSE(missing->success());
  EXPECT_EQ(missing->header("x-thing"), "one");

  http::Request post = get(server.url("/post"));
  post.method = "POST";
  post.body = "payload";
  post.headers = {{"X-Custom", "yes"}};
  auto posted = client.send(post);
  ASSERT_TRUE(posted) << posted.error().text;
  EXPECT_EQ(posted->status, 200);
  EXPECT_EQ(posted->body, "POST payload yes");
}

TEST_F(HttpTest, HeaderValuesThatWouldSplitTheRequestAreRefused) {
  MiniTlsServer server([](const Received&) { return ok("x"); });
  auto client = make_client();
  const http::Headers bad[] = {
      {{"X-Nick", "bob\r\nX-Admin: 1"}},
      {{"X-Nick", std::string("a\0b", 3)}},
      {{"Bad Name", "v"}},
  };
  for (const auto& headers : bad) {
    http::Request r = get(server.url("/h"));
    r.headers = headers;
    auto answer = client.send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, http::Error::Kind::Refused);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, ApiClientGivesUpConnectingAfterFiveSeconds) {
  test::mini::SilentListener silent;
  auto client = utils::build_api_client();
  ASSERT_TRUE(client) << client.error();
  const auto start = std::chrono::steady_clock::now();
  auto answer = client->send(get(cat("https://127.0.0.1:", silent.port(), "/never")));
  const double took = seconds_since(start);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::Error::Kind::Send);
  EXPECT_TRUE(answer.error().timed_out);
  EXPECT_TRUE(answer.error().connect_failed);
  EXPECT_EQ(answer.error().text,
            cat("error sending request for url (https://127.0.0.1:", silent.port(), "/never): operation timed out"));
  EXPECT_GE(took, 4.5);
  EXPECT_LT(took, 9.0);
}

TEST_F(HttpTest, RequestTimeoutReplacesTheClientsAndCountsWhileDataArrives) {
  MiniTlsServer server([](const Received& r) {
    Reply reply;
    reply.body = std::string(40, 'x');
    if (r.path == "/late") reply.delay = 3s;
    if (r.path == "/trickle") {
      reply.trickle_bytes = 2;
      reply.trickle_pause = 50ms;  // about one second for the whole body
    }
    return reply;
  });
  http::ClientSettings settings;
  settings.total_timeout = 30s;
  settings.connect_timeout = 300ms;
  auto client = make_client(settings);

  // The request's own limit wins over the client's 30 s.
  http::Request late = get(server.url("/late"));
  late.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto answer = client.send(late);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().timed_out);
  EXPECT_EQ(answer.error().kind, http::Error::Kind::Send);
  EXPECT_LT(seconds_since(start), 2.0);

  // A steady trickle is cut by the total limit even though bytes keep coming...
  http::Request trickle = get(server.url("/trickle"));
  trickle.timeout = 400ms;
  answer = client.send(trickle);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().timed_out);
  EXPECT_EQ(answer.error().kind, http::Error::Kind::Body);
  EXPECT_EQ(answer.error().status, 200);

  // ...but never by the connect limit once connected.
  answer = client.send(get(server.url("/trickle")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body.size(), 40u);
}

TEST_F(HttpTest, RedirectsAreFollowedOverHttpOnly) {
  MiniTlsServer server([](const Received& r) {
    Reply reply;
    if (r.path == "/start") {
      reply.status = 302;
      reply.headers = {{"Location", "/hop"}};
    } else if (r.path == "/hop") {
      reply.status = 301;
      reply.headers = {{"Location", "/end"}};
    } else if (r.path == "/loop") {
      reply.status = 302;
      reply.headers = {{"Location", "/loop"}};
    } else if (r.path == "/ftp") {
      reply.status = 302;
      reply.headers = {{"Location", "ftp://127.0.0.1/file"}};
    } else if (r.path == "/file") {
      reply.status = 302;
      reply.headers = {{"Location", "file:///etc/passwd"}};
    } else {
      reply.body = "arrived";
    }
    return reply;
  });
  auto client = make_client();
  auto answer = client.send(get(server.url("/start")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "arrived");
  EXPECT_EQ(answer->url, server.url("/end"));

  for (const char* path : {"/loop", "/ftp", "/file"}) {
    SCOPED_TRACE(path);
    auto refused = client.send(get(server.url(path)));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("error sending request for url (")) << refused.error().text;
  }
}

TEST(HttpTrust, ExtraCaIsTrustedAndStrangersAreRefused) {
  MiniTlsServer ours([](const Received&) { return ok("ours"); });
  MiniTlsServer stranger([](const Received&) { return ok("stranger"); }, test::mini::TestPki::stranger());

  {  // The system store alone does not know the test CA.
    auto client = make_client();
    auto answer = client.send(get(ours.url("/")));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().text.find("certificate"), std::string::npos) << answer.error().text;
  }
  test::mini::ScopedTransport transport(test::mini::TestPki::shared().ca_pem);
  auto client = make_client();
  auto answer = client.send(get(ours.url("/")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "ours");

  auto refused = client.send(get(stranger.url("/")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::Error::Kind::Send);
  EXPECT_NE(refused.error().text.find("certificate"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(stranger.requests().empty());
}

TEST(HttpTrust, ResolveTablePinsHostNames) {
  MiniTlsServer server([](const Received& r) { return ok(r.header("Host").value_or("")); });
  test::mini::ScopedTransport transport(test::mini::TestPki::shared().ca_pem,
                                  {cat("a.mirror.test:", server.port(), ":127.0.0.1")});
  auto client = make_client();
  auto answer = client.send(get(server.url("/doc", "a.mirror.test")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, cat("a.mirror.test:", server.port()));
}

TEST_F(HttpTest, CopiesShareOnePoolAndSeparateClientsDoNot) {
  MiniTlsServer server([](const Received&) { return ok("k"); });
  auto first = make_client();
  const http::Client copy = first;
  EXPECT_TRUE(copy.shares_pool_with(first));
  ASSERT_TRUE(first.send(get(server.url("/1"))));
  ASSERT_TRUE(copy.send(get(server.url("/2"))));
  EXPECT_EQ(server.connections(), 1u);

  auto second = make_client();
  EXPECT_FALSE(second.shares_pool_with(first));
  ASSERT_TRUE(second.send(get(server.url("/3"))));
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpTest, ManyThreadsUseOneClient) {
  MiniTlsServer server([](const Received& r) { return ok(r.path); });
  auto client = make_client();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        auto path = cat("/t", i, "-", j);
        auto answer = client.send(get(server.url(path)));
        if (answer && answer->body == path) ++good;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40);
}

TEST_F(HttpTest, BodyCapRefusesLongerBodies) {
  MiniTlsServer server([](const Received& r) { return ok(std::string(std::stoul(r.query), 'b')); });
  auto client = make_client();
  const std::pair<std::size_t, bool> cases[] = {{0, true}, {10, true}, {11, false}, {100000, false}};
  for (const auto& [size, accepted] : cases) {
    SCOPED_TRACE(size);
    http::Request r = get(server.url(cat("/body?", size)));
    r.max_body = 10;
    auto answer = client.send(r);
    ASSERT_EQ(answer.has_value(), accepted);
    if (accepted) EXPECT_EQ(answer->body.size(), size);
    else EXPECT_EQ(answer.error().kind, http::Error::Kind::TooLarge);
  }
}

TEST_F(HttpTest, ConcurrentRequestsAnswerInOrderAndDeadlinesStandApart) {
  MiniTlsServer server([](const Received& r) {
    Reply reply = ok(r.path);
    reply.delay = r.path == "/slow" ? 3s : 400ms;
    return reply;
  });
  auto client = make_client();
  std::vector<http::Request> requests = {get(server.url("/a")), get(server.url("/slow")), get(server.url("/c"))};
  requests[1].deadline = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto answers = client.send_all(requests);
  const double took = seconds_since(start);
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0]) << answers[0].error().text;
  ASSERT_TRUE(answers[2]) << answers[2].error().text;
  EXPECT_EQ(answers[0]->body, "/a");
  EXPECT_EQ(answers[2]->body, "/c");
  ASSERT_FALSE(answers[1]);
  EXPECT_EQ(answers[1].error().kind, http::Error::Kind::Deadline);
  EXPECT_FALSE(answers[1].error().timed_out);
  EXPECT_LT(took, 1.5);  // the two 400 ms answers overlapped
}

TEST_F(HttpTest, StreamingAndDownloadsNeverHoldTheWholeBodyOrLeaveHalfFiles) {
  test::TempHome home;
  const std::string big(3 << 20, 'z');
  MiniTlsServer server([&](const Received& r) {
    Reply reply;
    if (r.path == "/big") reply.body = big;
    else if (r.path == "/cut") { reply.body = big; reply.cut_after_headers = true; }
    else if (r.path == "/range") reply.body = r.header("Range").value_or("none");
    else reply.status = 404;
    return reply;
  });
  auto client = make_client();

  std::size_t pieces = 0, bytes = 0;
  long seen_status = 0;
  http::BodySink sink{[&](const http::Response& head) { seen_status = head.status; return true; },
                      [&](std::string_view chunk) { ++pieces; bytes += chunk.size(); return true; }};
  auto streamed = client.stream(get(server.url("/big")), sink);
  ASSERT_TRUE(streamed) << streamed.error().text;
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(bytes, big.size());
  EXPECT_GT(pieces, 1u);
  EXPECT_TRUE(streamed->body.empty());

  const auto target = home.root() / "file.bin";
  auto saved = client.download_to_file(get(server.url("/big")), target);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(std::filesystem::file_size(target), big.size());

  std::filesystem::remove(target);
  auto missing = client.download_to_file(get(server.url("/nothing")), target);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(std::filesystem::exists(target));

  auto cut = client.download_to_file(get(server.url("/cut")), target);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, http::Error::Kind::Body);
  EXPECT_FALSE(std::filesystem::exists(target));

  http::Request ranged = get(server.url("/range"));
  ranged.range = "100-";
  auto range = client.send(ranged);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->body, "bytes=100-");
}

}  // namespace
}  // namespace tarvelin
