#include "core/http.hpp"
#include "core/strings.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fstream>
#include <set>
#include <sstream>

#include "support/service_double.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"
#include "utils/http_clients.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::Reply;
namespace hosts = test::hosts;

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

// Connections that carried the logged requests (a connection keeps its client port).
std::size_t connections(const std::vector<RecordedRequest>& requests) {
  std::set<int> ports;
  for (const auto& r : requests) ports.insert(r.remote_port);
  return ports.size();
}

// The service double with the settings file that points every client at it.
class HttpTest : public ::testing::Test {
 protected:
  std::string url(std::string_view path, std::string_view host = hosts::download) const {
    return world_.svc.url(host, path);
  }
  test::ServiceDouble& svc() { return world_.svc; }
  // A request that carries a credential, to the API host's "/start".
  http::Request credential_post() const {
    http::Request post;
    post.method = "POST";
    post.url = url("/start", hosts::api);
    post.headers = {{"X-Secret", "credential"}};
    post.body = "signed body";
    return post;
  }

  test::ServiceWorld world_;
};

TEST_F(HttpTest, BuildersSendTheirUserAgentAndHeaders) {
  svc().on(hosts::api, "GET", "/api", Reply::text("fine"));
  svc().on(hosts::download, "GET", "/download", Reply::text("fine"));
  struct Case {
    const char* name;
    Result<http::Client> (*build)();
    std::string_view host;
    const char* user_agent;
    std::optional<std::string> auth;
  };
  const Case cases[] = {
      {"api", utils::build_api_client, hosts::api, "Tarvelin Launcher/7.0.0", "Palimora-Sanctioned-Courier-7391"},
      {"download", utils::build_download_client, hosts::download, "Tarvelin Launcher", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = c.build();
    ASSERT_TRUE(client) << client.error();
    auto answer = client->send(get(url(cat("/", c.name), c.host)));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->body, "fine");
    auto seen = svc().find(c.host, cat("/", c.name));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), c.user_agent);
    EXPECT_EQ(seen[0].header("x-launcher-auth"), c.auth);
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
  EXPECT_EQ(api.redirects, http::Redirects::same_origin) << "the access token stays with its host";

  const auto dl = utils::download_client_settings();
  EXPECT_EQ(dl.user_agent, "Tarvelin Launcher");
  EXPECT_TRUE(dl.default_headers.empty());
  EXPECT_EQ(dl.connect_timeout, 30s);
  EXPECT_EQ(dl.total_timeout, 7200s);
  EXPECT_EQ(dl.idle_connection_age, 120s);
  EXPECT_EQ(dl.max_idle_connections, 32u);
  EXPECT_EQ(dl.tcp_keepalive_idle, 30s);
  EXPECT_EQ(dl.redirects, http::Redirects::follow);
  EXPECT_FALSE(dl.offer_http2) << "one transfer per connection: nothing to multiplex";
  EXPECT_TRUE(api.offer_http2);
}

TEST_F(HttpTest, BuildFailureNamesTheClient) {
  world_.write_settings([&](nlohmann::ordered_json& s) {
    s["extra_ca_file"] = (world_.home.root() / "missing-ca.pem").string();
  });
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
  svc().on(hosts::download, "GET", "/missing",
           Reply::text("nope", 404).with_header("X-Thing", "one"));
  svc().on(hosts::download, "POST", "/post", [](const RecordedRequest& r) {
    return Reply::text(r.method + " " + r.body + " " + r.header("X-Custom").value_or("-"));
  });
  auto client = make_client();
  auto missing = client.send(get(url("/missing")));
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->status_text, "404 Not Found");
  EXPECT_FALSE(missing->success());
  EXPECT_EQ(missing->header("x-thing"), "one");
  EXPECT_EQ(missing->body, "nope");

  http::Request post = get(url("/post"));
  post.method = "POST";
  post.body = "payload";
  post.headers = {{"X-Custom", "yes"}};
  auto posted = client.send(post);
  ASSERT_TRUE(posted) << posted.error().text;
  EXPECT_EQ(posted->status, 200);
  EXPECT_EQ(posted->body, "POST payload yes");
}

TEST_F(HttpTest, HeaderValuesThatWouldSplitTheRequestAreRefused) {
  svc().on(hosts::download, "GET", "/h", Reply::text("x"));
  auto client = make_client();
  const http::Headers bad[] = {
      {{"X-Nick", "bob\r\nX-Admin: 1"}},
      {{"X-Nick", std::string("a\0b", 3)}},
      {{"Bad Name", "v"}},
  };
  for (const auto& headers : bad) {
    http::Request r = get(url("/h"));
    r.headers = headers;
    auto answer = client.send(r);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, http::Error::Kind::Refused);
  }
  EXPECT_TRUE(svc().requests().empty());
}

TEST_F(HttpTest, ApiClientGivesUpConnectingAfterFiveSeconds) {
  auto client = utils::build_api_client();
  ASSERT_TRUE(client) << client.error();
  const std::string never = svc().url(hosts::api, "/never", svc().silent_port());
  const auto start = std::chrono::steady_clock::now();
  auto answer = client->send(get(never));
  const double took = seconds_since(start);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::Error::Kind::Send);
  EXPECT_TRUE(answer.error().timed_out);
  EXPECT_TRUE(answer.error().connect_failed);
  EXPECT_EQ(answer.error().text, cat("error sending request for url (", never, "): operation timed out"));
  EXPECT_GE(took, 4.5);
  EXPECT_LT(took, 9.0);
}

TEST_F(HttpTest, RefusedConnectionsFailAtOnce) {
  auto client = make_client();
  const std::string refused = svc().url(hosts::download, "/x", svc().refused_port());
  auto answer = client.send(get(refused));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::Error::Kind::Send);
  EXPECT_TRUE(answer.error().connect_failed);
  EXPECT_FALSE(answer.error().timed_out);
  EXPECT_TRUE(answer.error().text.starts_with(cat("error sending request for url (", refused, "): ")));
}

TEST_F(HttpTest, RequestTimeoutReplacesTheClientsAndCountsWhileDataArrives) {
  const std::string body(40, 'x');
  svc().on(hosts::download, "GET", "/late", Reply::text(body).with_delay(3s));
  svc().on(hosts::download, "GET", "/warm", Reply::text("warm"));
  // About two seconds for the whole body.
  svc().on(hosts::download, "GET", "/trickle", Reply::text(body).trickle(2, 100ms));
  http::ClientSettings settings;
  settings.total_timeout = 30s;
  settings.connect_timeout = 1s;
  auto client = make_client(settings);

  // The request's own limit wins over the client's 30 s.
  http::Request late = get(url("/late"));
  late.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto answer = client.send(late);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().timed_out);
  EXPECT_EQ(answer.error().kind, http::Error::Kind::Send);
  EXPECT_LT(seconds_since(start), 2.0);

  // A steady trickle is cut by the total limit even though bytes keep coming. A pooled
  // connection keeps the handshake out of the measured time.
  ASSERT_TRUE(client.send(get(url("/warm"))));
  http::Request trickle = get(url("/trickle"));
  trickle.timeout = 600ms;
  answer = client.send(trickle);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().timed_out);
  EXPECT_EQ(answer.error().kind, http::Error::Kind::Body);
  EXPECT_EQ(answer.error().status, 200);

  // Nor is a transfer that outlasts the connect limit cut by it once connected.
  answer = client.send(get(url("/trickle")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, body);
}

// A peer that accepts and then sends nothing, or a byte a second, ends the attempt as timed
// out once the stall limit passes, whatever the total time-out; a slow but steady transfer runs.
TEST_F(HttpTest, StalledTransfersEndAtTheStallLimitAndSteadyOnesRun) {
  world_.write_settings([](nlohmann::ordered_json& s) { s["transfer_stall_secs"] = 2; });
  const std::string slow_body(10 * 1024, 's');
  svc().on(hosts::download, "GET", "/silent", Reply::text("never").hang());
  svc().on(hosts::download, "GET", "/late-head", Reply::text("late").with_delay(20s));
  svc().on(hosts::download, "GET", "/byte-a-second", Reply::text(std::string(100, 'b')).trickle(1, 1s));
  svc().on(hosts::download, "GET", "/steady", Reply::text(slow_body).trickle(256, 100ms));
  http::ClientSettings settings;
  settings.total_timeout = 7200s;
  auto client = make_client(settings);

  struct Case {
    const char* path;
    http::Error::Kind kind;
  };
  for (const Case& c : {Case{"/silent", http::Error::Kind::Send}, Case{"/late-head", http::Error::Kind::Send},
                        Case{"/byte-a-second", http::Error::Kind::Body}}) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = client.send(get(url(c.path)));
    const double took = seconds_since(start);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_TRUE(answer.error().timed_out) << c.path;
    EXPECT_FALSE(answer.error().connect_failed) << c.path;
    EXPECT_EQ(answer.error().kind, c.kind) << c.path;
    EXPECT_TRUE(answer.error().text.ends_with("operation timed out")) << answer.error().text;
    EXPECT_GE(took, 1.5) << c.path;
    EXPECT_LT(took, 12.0) << c.path;
  }

  auto steady = client.send(get(url("/steady")));
  ASSERT_TRUE(steady) << steady.error().text;
  EXPECT_EQ(steady->body, slow_body);
}

TEST_F(HttpTest, RedirectsAreFollowedOverHttpOnly) {
  svc().on(hosts::github_site, "GET", "/start", Reply::redirect("/hop"));
  svc().on(hosts::github_site, "GET", "/hop", Reply::redirect(url("/end", hosts::github_objects), 301));
  svc().on(hosts::github_objects, "GET", "/end", Reply::bytes("arrived"));
  svc().on(hosts::github_site, "GET", "/loop", Reply::redirect("/loop"));
  svc().on(hosts::github_site, "GET", "/ftp", Reply::redirect("ftp://127.0.0.1/file"));
  svc().on(hosts::github_site, "GET", "/file", Reply::redirect("file:///etc/passwd"));
  auto client = make_client();
  auto answer = client.send(get(url("/start", hosts::github_site)));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "arrived");
  EXPECT_EQ(answer->url, url("/end", hosts::github_objects));

  for (const char* path : {"/loop", "/ftp", "/file"}) {
    SCOPED_TRACE(path);
    auto refused = client.send(get(url(path, hosts::github_site)));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("error sending request for url (")) << refused.error().text;
  }
}

// A same-origin client follows a redirect on its own scheme, host and port (host names in any
// case), and ends the exchange at a redirect anywhere else before the new origin sees a byte:
// neither the body nor the headers are re-sent there. A following client shows that the
// double would have recorded them.
TEST_F(HttpTest, SameOriginClientsFollowNoRedirectToAnotherOrigin) {
  const std::string port = std::to_string(svc().port());
  struct Case {
    const char* what;
    std::string location;
    int status;
    std::optional<std::string_view> stolen_at;  // where the redirect points, when it leads to the double
  };
  const Case cases[] = {
      {"relative path", "/landing", 307, std::nullopt},
      {"same origin, host in capitals", cat("https://API.TARVELIN.TEST:", port, "/landing"), 308, std::nullopt},
      {"another host", url("/stolen", hosts::avatars), 307, hosts::avatars},
      {"another port", cat("https://", hosts::api, "/stolen"), 308, hosts::api},
      {"another scheme", cat("http://", hosts::api, ":", port, "/stolen"), 307, std::nullopt},
      {"unreadable location", "https://[not-a-host/stolen", 302, std::nullopt},
  };
  svc().on(hosts::api, "POST", "/landing", Reply::text("landed"));
  for (std::string_view host : {hosts::api, hosts::avatars})
    svc().on(host, "POST", "/stolen", Reply::text("taken elsewhere"));

  auto client = make_client({.redirects = http::Redirects::same_origin});
  const http::Request post = credential_post();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc().clear_log();
    svc().on(hosts::api, "POST", "/start", Reply::redirect(c.location, c.status));
    auto answer = client.send(post);
    const bool same_origin = c.location.find("landing") != std::string::npos;
    if (same_origin) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(answer->body, "landed");
      auto landed = svc().find(hosts::api, "/landing");
      ASSERT_EQ(landed.size(), 1u);
      EXPECT_EQ(landed[0].body, "signed body");
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, http::Error::Kind::Refused);
    EXPECT_EQ(answer.error().status, c.status);
    EXPECT_TRUE(answer.error().text.starts_with(cat("redirect from url (", post.url, ") to another origin (")))
        << answer.error().text;
    EXPECT_TRUE(answer.error().text.ends_with(") was not followed: the request carries credentials"))
        << answer.error().text;
    EXPECT_EQ(svc().count(hosts::api, "/start"), 1u);
    for (std::string_view host : {hosts::api, hosts::avatars}) EXPECT_EQ(svc().count(host, "/stolen"), 0u) << host;
  }

  // The same redirects taken by a following client do reach the double, body and headers.
  auto follows = make_client();
  for (const auto& c : cases) {
    if (!c.stolen_at) continue;
    SCOPED_TRACE(c.what);
    svc().clear_log();
    svc().on(hosts::api, "POST", "/start", Reply::redirect(c.location, c.status));
    auto answer = follows.send(post);
    ASSERT_TRUE(answer) << answer.error().text;
    auto stolen = svc().find(*c.stolen_at, "/stolen");
    ASSERT_EQ(stolen.size(), 1u);
    EXPECT_EQ(stolen[0].body, "signed body");
    EXPECT_EQ(stolen[0].header("X-Secret"), "credential");
  }
}

TEST_F(HttpTest, HttpsOnlyClientsRefusePlainHttpAndDowngradingRedirects) {
  svc().on(hosts::api, "GET", "/down", Reply::redirect(cat("http://127.0.0.1:", svc().port(), "/plain")));
  svc().on(hosts::api, "GET", "/fine", Reply::text("fine"));
  http::ClientSettings settings;
  settings.https_only = true;
  settings.tls12_minimum = true;
  auto client = make_client(settings);
  ASSERT_TRUE(client.send(get(url("/fine", hosts::api))));
  for (const std::string& target : {cat("http://127.0.0.1:", svc().port(), "/plain"), url("/down", hosts::api)}) {
    SCOPED_TRACE(target);
    auto refused = client.send(get(target));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::Error::Kind::Send);
    // Refused by the client before any byte went out, not by the TLS port answering.
    EXPECT_NE(refused.error().text.find("not supported"), std::string::npos) << refused.error().text;
  }
}

TEST_F(HttpTest, ExtraCaIsTrustedAndStrangersAreRefused) {
  svc().on(hosts::download, "GET", "/", Reply::text("ours"));
  test::ServiceDouble stranger;  // a CA of its own that nobody trusts
  stranger.on(hosts::download, "GET", "/", Reply::text("stranger"));

  auto client = make_client();
  auto answer = client.send(get(url("/")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "ours");

  auto refused = client.send(get(cat("https://127.0.0.1:", stranger.port(), "/")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::Error::Kind::Send);
  EXPECT_NE(refused.error().text.find("certificate"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(stranger.requests().empty());

  // A certificate the store trusts must still name the host asked for.
  world_.write_settings([&](nlohmann::ordered_json& s) {
    s["connect_to"] = {cat("unnamed.invalid:443:127.0.0.1:", svc().port())};
  });
  auto misnamed = make_client().send(get("https://unnamed.invalid/"));
  ASSERT_FALSE(misnamed);
  EXPECT_EQ(misnamed.error().kind, http::Error::Kind::Send);
  EXPECT_NE(misnamed.error().text.find("certificate"), std::string::npos) << misnamed.error().text;

  // The system store alone (the store every client of the process shares) does not know the
  // test CA either.
  world_.write_settings([](nlohmann::ordered_json& s) { s.erase("extra_ca_file"); });
  auto system_only = make_client();
  answer = system_only.send(get(url("/")));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().text.find("certificate"), std::string::npos) << answer.error().text;
}

// The trust anchors follow the system store in one bundle, each decoded when a chain asks for
// its subject: every anchor of the CA file counts (both test authorities bear one name, so the
// second must be found behind the first), blocks of other kinds are passed over, and a block
// that cannot be read still ends the bundle where it stands.
TEST_F(HttpTest, EveryAnchorOfTheCaFileCountsUpToABlockThatCannotBeRead) {
  svc().on(hosts::download, "GET", "/", Reply::text("ours"));
  test::ServiceDouble stranger;
  stranger.on(hosts::download, "GET", "/", Reply::text("stranger"));
  auto text_of = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string ours = text_of(svc().ca_file()), theirs = text_of(stranger.ca_file());
  const std::string broken = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n";
  const std::string other_kind = "-----BEGIN PUBLIC KEY-----\nbm90IGEga2V5\n-----END PUBLIC KEY-----\n";
  std::string ours_old_name = ours;
  for (const std::string_view word : {"BEGIN ", "END "})
    ours_old_name.replace(ours_old_name.find(word), word.size(), cat(word, "X509 "));
  // Enough blocks that the broken one and the test CA fall into different stretches.
  std::string many;
  for (int i = 0; i < 300; ++i) many += theirs;
  struct Case {
    const char* name;
    std::string file;
    bool ours_trusted;
    bool theirs_trusted;
  };
  const Case cases[] = {
      {"both", theirs + ours, true, true},
      {"a broken block between", theirs + broken + ours, false, true},
      {"a broken block first", broken + theirs + ours, false, false},
      {"a broken block far before", broken + many + ours, false, false},
      {"many blocks", many + ours, true, true},
      {"a block of another kind between", theirs + other_kind + ours, true, true},
      {"the older name of a certificate block", theirs + ours_old_name, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = world_.home.root() / cat("anchors-", &c - cases, ".pem");
    std::ofstream(file, std::ios::binary) << c.file;
    world_.write_settings([&](nlohmann::ordered_json& s) { s["extra_ca_file"] = file.string(); });
    auto client = make_client();
    auto answer = client.send(get(url("/")));
    EXPECT_EQ(answer.has_value(), c.ours_trusted) << (answer ? answer->body : answer.error().text);
    answer = client.send(get(cat("https://127.0.0.1:", stranger.port(), "/")));
    EXPECT_EQ(answer.has_value(), c.theirs_trusted) << (answer ? answer->body : answer.error().text);
  }
}

// The store kept between clients is dropped when the process falls idle: a client built
// before keeps its own, one built after parses the files again, and both still refuse a
// stranger's certificate.
TEST_F(HttpTest, DroppingTheKeptTrustStoreLeavesEveryClientCheckingPeers) {
  svc().on(hosts::download, "GET", "/", Reply::text("ours"));
  test::ServiceDouble stranger;
  stranger.on(hosts::download, "GET", "/", Reply::text("stranger"));

  auto before = make_client();
  http::release_idle_caches();
  auto after = make_client();
  http::release_idle_caches();
  for (const auto* client : {&before, &after}) {
    SCOPED_TRACE(client == &before ? "built before" : "built after");
    auto answer = client->send(get(url("/")));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->body, "ours");
    auto refused = client->send(get(cat("https://127.0.0.1:", stranger.port(), "/")));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("certificate"), std::string::npos) << refused.error().text;
  }
  EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(HttpTest, ResolveTablePinsHostNames) {
  svc().on(hosts::github_raw, "GET", "/doc", [](const RecordedRequest& r) {
    return Reply::text(r.header("Host").value_or(""));
  });
  auto client = make_client();
  auto answer = client.send(get(url("/doc", hosts::github_raw)));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, cat(hosts::github_raw, ":", svc().port()));

  // The connect-to table sends the product's own address (default port) to the test port,
  // while the certificate is still checked for the host in the URL.
  world_.write_settings([&](nlohmann::ordered_json& s) {
    s["resolve"] = nlohmann::ordered_json::array();
    s["connect_to"] = {cat(hosts::github_raw, ":443:127.0.0.1:", svc().port())};
  });
  auto redirected = make_client();
  answer = redirected.send(get(cat("https://", hosts::github_raw, "/doc")));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, hosts::github_raw);

}

// Clients of one kind share their connections, each client built anew finding the
// connection the last one left, while every client still sends only its own settings: the
// access header and the API User-Agent never ride on a request of the download client that
// goes to the same host, nor does the download client's User-Agent on the API's.
TEST_F(HttpTest, BuildsOfOneKindShareConnectionsAndKeepTheirOwnSettings) {
  svc().on(hosts::api, "GET", "/k", Reply::text("k"));
  std::optional<http::Client> copy;
  {
    auto first = utils::build_api_client();
    ASSERT_TRUE(first) << first.error();
    copy = *first;
    EXPECT_TRUE(copy->shares_pool_with(*first));
    ASSERT_TRUE(first->send(get(url("/k?first", hosts::api))));
    ASSERT_TRUE(copy->send(get(url("/k?copy", hosts::api))));
  }
  copy.reset();  // the last handle of the first build goes
  auto second = utils::build_api_client();
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->send(get(url("/k?second", hosts::api))));
  EXPECT_EQ(connections(svc().requests()), 1u) << "one connection for every client of the kind";

  auto download = utils::build_download_client();
  ASSERT_TRUE(download) << download.error();
  EXPECT_FALSE(download->shares_pool_with(*second));
  ASSERT_TRUE(download->send(get(url("/k?download", hosts::api))));
  ASSERT_TRUE(second->send(get(url("/k?api-again", hosts::api))));
  EXPECT_EQ(connections(svc().requests()), 2u) << "the download client keeps to connections of its own";

  const auto seen = svc().find(hosts::api, "/k");
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& r : seen) {
    SCOPED_TRACE(r.query);
    const bool api = r.query != "download";
    EXPECT_EQ(r.header("x-launcher-auth"), api ? std::optional<std::string>("Palimora-Sanctioned-Courier-7391") : std::nullopt);
    EXPECT_EQ(r.header("User-Agent"), api ? "Tarvelin Launcher/7.0.0" : "Tarvelin Launcher");
  }
  EXPECT_EQ(second->settings(), utils::api_client_settings());
  EXPECT_EQ(download->settings(), utils::download_client_settings());
}

// The idle connections close when the process falls idle; the TLS session stays, so the next
// connection of any client resumes it instead of negotiating it in full, and a connection
// that is in use meanwhile goes on serving.
TEST_F(HttpTest, AnIdleProcessClosesConnectionsAndKeepsTlsSessions) {
  svc().on(hosts::download, "GET", "/s", Reply::text("s"));
  ASSERT_TRUE(make_client().send(get(url("/s"))));
  http::release_idle_caches();
  ASSERT_TRUE(make_client().send(get(url("/s"))));
  auto other_kind = make_client({.user_agent = "another kind"});
  ASSERT_TRUE(other_kind.send(get(url("/s"))));
  const auto seen = svc().connections();
  EXPECT_EQ(seen.total, 3u);
  EXPECT_EQ(seen.full_handshakes, 1u) << "the later connections resume the first one's session";
}

TEST_F(HttpTest, ManyThreadsUseOneClient) {
  svc().on(hosts::download, "GET", "/t", [](const RecordedRequest& r) { return Reply::text(r.query); });
  auto client = make_client();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j) {
        auto query = cat(i, "-", j);
        auto answer = client.send(get(url(cat("/t?", query))));
        if (answer && answer->body == query) {
          ++good;
        } else {
          std::lock_guard lock(failures_mutex);
          failures.push_back(answer ? cat(answer->status, " ", answer->body) : answer.error().text);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 40) << (failures.empty() ? "" : failures.front());
  // Idle connections went back to the pool and were reused.
  EXPECT_LE(connections(svc().requests()), 8u);
}

// Requests made one after another on one client take turns on the same pooled connection and
// transfer handle; none of them inherits the method, body, headers, agent or time limit of the
// request before it.
TEST_F(HttpTest, ARequestCarriesNothingOverToTheNext) {
  auto echo = [](const RecordedRequest& r) {
    return Reply::text(cat(r.method, " [", r.body, "] ", r.header("X-One").value_or("-"), " ",
                           r.header("User-Agent").value_or("-"), " ", r.header("X-Default").value_or("-")));
  };
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) svc().on(hosts::download, method, "/e", echo);
  svc().on(hosts::download, "GET", "/slow", Reply::text("slow").with_delay(800ms));
  auto client = make_client({.user_agent = "kind agent", .default_headers = {{"X-Default", "d"}}});

  struct Step {
    const char* method;
    const char* body;
    http::Headers headers;
    std::optional<std::chrono::milliseconds> timeout;
    const char* answer;
  };
  const Step steps[] = {
      {"POST", "payload", {{"X-One", "1"}, {"User-Agent", "own"}, {"X-Default", "mine"}}, 2s,
       "POST [payload] 1 own mine"},
      {"GET", "", {}, std::nullopt, "GET [] - kind agent d"},
      {"HEAD", "", {}, std::nullopt, ""},
      {"GET", "", {}, std::nullopt, "GET [] - kind agent d"},
      {"PUT", "new", {}, std::nullopt, "PUT [new] - kind agent d"},
      {"POST", "", {}, std::nullopt, "POST [] - kind agent d"},
      {"DELETE", "gone", {}, 300ms, "DELETE [gone] - kind agent d"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(cat(step.method, " ", step.body));
    http::Request r = get(url("/e"));
    r.method = step.method;
    r.body = step.body;
    r.headers = step.headers;
    r.timeout = step.timeout;
    auto answer = client.send(r);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, step.answer);
  }
  // The 300 ms limit of the last request is not the next one's.
  auto slow = client.send(get(url("/slow")));
  ASSERT_TRUE(slow) << slow.error().text;
  EXPECT_EQ(slow->body, "slow");
  EXPECT_EQ(connections(svc().requests()), 1u);
}

TEST_F(HttpTest, BodyCapRefusesLongerBodies) {
  svc().on(hosts::download, "GET", "/body", [](const RecordedRequest& r) {
    return Reply::bytes(std::string(std::stoul(r.query), 'b'));
  });
  svc().on(hosts::download, "GET", "/trickled", Reply::bytes(std::string(11, 't')).trickle(4, 10ms));
  auto client = make_client();
  const std::pair<std::string, bool> cases[] = {
      {"/body?0", true}, {"/body?10", true}, {"/body?11", false}, {"/body?100000", false}, {"/trickled", false}};
  for (const auto& [path, accepted] : cases) {
    SCOPED_TRACE(path);
    http::Request r = get(url(path));
    r.max_body = 10;
    auto answer = client.send(r);
    ASSERT_EQ(answer.has_value(), accepted);
    if (!accepted) {
      EXPECT_EQ(answer.error().kind, http::Error::Kind::TooLarge);
    }
  }
}

TEST_F(HttpTest, ConcurrentRequestsAnswerInOrderAndDeadlinesStandApart) {
  // Answers held back long enough that even a loaded machine has sent every request before
  // the first answer leaves.
  svc().on(hosts::download, "GET", "/a", Reply::text("/a").with_delay(2s));
  svc().on(hosts::download, "GET", "/slow", Reply::text("/slow").with_delay(5s));
  svc().on(hosts::github_raw, "GET", "/c", Reply::text("/c").with_delay(2s));
  auto client = make_client();
  std::vector<http::Request> requests = {get(url("/a")), get(url("/slow")), get(url("/c", hosts::github_raw))};
  requests[1].deadline = 300ms;
  auto answers = client.send_all(requests);
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0]) << answers[0].error().text;
  ASSERT_TRUE(answers[2]) << answers[2].error().text;
  EXPECT_EQ(answers[0]->body, "/a");
  EXPECT_EQ(answers[2]->body, "/c");
  ASSERT_FALSE(answers[1]);
  EXPECT_EQ(answers[1].error().kind, http::Error::Kind::Deadline);
  EXPECT_FALSE(answers[1].error().timed_out);
  EXPECT_EQ(answers[1].error().text, cat("no complete answer from url (", url("/slow"), ") within 300ms"));
  // The two held answers overlapped: each request reached the server before the other had
  // been answered (wall time alone would depend on how loaded the machine is).
  const auto a = svc().find(hosts::download, "/a");
  const auto c = svc().find(hosts::github_raw, "/c");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_LT(a[0].time, c[0].time + 2s);
  EXPECT_LT(c[0].time, a[0].time + 2s);
}

TEST_F(HttpTest, StreamingAndDownloadsNeverHoldTheWholeBodyOrLeaveHalfFiles) {
  const std::string big(3 << 20, 'z');
  svc().on(hosts::download, "GET", "/big", Reply::bytes(big));
  svc().on(hosts::download, "GET", "/cut", Reply::bytes(big).cut(1000));
  auto client = make_client();

  std::size_t pieces = 0, bytes = 0;
  long seen_status = 0;
  std::vector<long> told;  // the early status, once, before the head reaches its reader
  http::BodySink sink{[&](const http::Response& head) { seen_status = head.status; return true; },
                      [&](std::string_view chunk) { ++pieces; bytes += chunk.size(); return true; },
                      [&](long status) { told.push_back(seen_status == 0 ? status : -1); }};
  auto streamed = client.stream(get(url("/big")), sink);
  ASSERT_TRUE(streamed) << streamed.error().text;
  EXPECT_EQ(seen_status, 200);
  EXPECT_EQ(told, std::vector<long>{200});
  EXPECT_EQ(bytes, big.size());
  EXPECT_GT(pieces, 1u);
  EXPECT_TRUE(streamed->body.empty());

  // A sink that says stop ends the transfer.
  http::BodySink refusing{nullptr, [](std::string_view) { return false; }, nullptr};
  auto stopped = client.stream(get(url("/big")), refusing);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, http::Error::Kind::Refused);
  // So does one that throws: nothing escapes through libcurl.
  http::BodySink throwing{[](const http::Response&) -> bool { throw std::runtime_error("disk gone"); }, nullptr, nullptr};
  auto thrown = client.stream(get(url("/big")), throwing);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, http::Error::Kind::Refused);

  const auto target = world_.home.root() / "file.bin";
  auto saved = client.download_to_file(get(url("/big")), target);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(std::filesystem::file_size(target), big.size());

  std::filesystem::remove(target);
  auto missing = client.download_to_file(get(url("/nothing")), target);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(std::filesystem::exists(target));

  auto cut = client.download_to_file(get(url("/cut")), target);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, http::Error::Kind::Body);
  EXPECT_FALSE(std::filesystem::exists(target));

  http::Request ranged = get(url("/big"));
  ranged.range = "100-";
  auto range = client.send(ranged);
  ASSERT_TRUE(range) << range.error().text;
  EXPECT_EQ(svc().find(hosts::download, "/big").back().header("Range"), "bytes=100-");
}

// The sent hook runs once, while the server still holds its answer back, and before the head
// reaches its reader: the server here answers only once the hook has run.
TEST_F(HttpTest, SentHookRunsWhileTheAnswerIsAwaited) {
  std::mutex mutex;
  std::condition_variable changed;
  bool sent = false;
  svc().on(hosts::download, "GET", "/held", [&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 60s, [&] { return sent; });
    return Reply::text(sent ? "after the hook" : "no hook");
  });
  auto client = make_client();
  int calls = 0;
  long status = 0, status_when_sent = -1;
  std::string body;
  http::BodySink sink;
  sink.on_head = [&](const http::Response& head) {
    status = head.status;
    return true;
  };
  sink.on_body = [&](std::string_view chunk) {
    body += chunk;
    return true;
  };
  sink.on_sent = [&] {
    ++calls;
    status_when_sent = status;
    {
      std::lock_guard lock(mutex);
      sent = true;
    }
    changed.notify_all();
  };
  auto answer = client.stream(get(url("/held")), sink);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status_when_sent, 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "after the hook");
}

// Redirects shaped to slip past a look at one Location: an empty or blank first header that
// libcurl passes over before following the second, a scheme-relative target, a second hop
// from a same-origin landing, and a 303 that turns the post into a GET (the headers would
// still go). None reaches another origin, and nothing of the request leaves its host.
TEST_F(HttpTest, SameOriginClientsWeighEveryLocationAndEveryHop) {
  const std::string port = std::to_string(svc().port());
  const std::string foreign = url("/stolen", hosts::avatars);
  struct Case {
    const char* what;
    Reply reply;
  };
  std::vector<Case> cases;
  cases.push_back({"empty, then foreign", Reply::status_only(307).with_header("Location", "").with_header("Location", foreign)});
  cases.push_back({"blank, then foreign", Reply::status_only(308).with_header("Location", " \t ").with_header("Location", foreign)});
  cases.push_back({"scheme-relative", Reply::redirect(cat("//", hosts::avatars, ":", port, "/stolen"), 307)});
  cases.push_back({"second hop", Reply::redirect("/hop", 307)});
  cases.push_back({"303 to a GET", Reply::redirect(foreign, 303)});
  svc().on(hosts::api, "POST", "/hop", Reply::redirect(foreign, 308));
  for (const char* method : {"GET", "POST"}) svc().on(hosts::avatars, method, "/stolen", Reply::text("taken"));

  auto client = make_client({.redirects = http::Redirects::same_origin});
  const http::Request post = credential_post();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc().clear_log();
    svc().on(hosts::api, "POST", "/start", std::move(c.reply));
    auto answer = client.send(post);
    ASSERT_FALSE(answer) << answer->body;
    EXPECT_EQ(answer.error().kind, http::Error::Kind::Refused);
    EXPECT_TRUE(answer.error().text.ends_with(") was not followed: the request carries credentials"))
        << answer.error().text;
    EXPECT_EQ(svc().count(hosts::avatars, "/stolen"), 0u);
  }
}

}  // namespace
}  // namespace tarvelin
