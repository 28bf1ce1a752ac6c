// The service double observed from outside with plain libcurl, the way the launcher's
// client will see it: certificate checks on, the test CA as the only trust anchor, host
// names mapped to 127.0.0.1 through CURLOPT_RESOLVE.
#include "support/service_double.hpp"
#include "support/raw_fetch.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ServiceDouble, RouteAnswersWithStatusHeadersAndBody) {
  ServiceDouble svc;
  // Registered without a query although the request below adds "?t=42": the double compares only
  // the part before "?", so cache-busting parameters need no route of their own.
  svc.on(hosts::download, "GET", "/live.json",
         Reply::json(R"({"revision":3})").with_header("X-Extra", "yes"));
  const auto got = fetch(svc, svc.url(hosts::download, "/live.json?t=42"));
  // ASSERT ends the test here, because status, body and headers mean nothing after a failed
  // transfer. The headers are searched as one block of text, so these checks depend on the exact
  // case and spacing of each header line.
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"revision":3})");
  EXPECT_NE(got.headers.find("Content-Type: application/json"), std::string::npos) << got.headers;
  EXPECT_NE(got.headers.find("X-Extra: yes"), std::string::npos);
}

// Each host answers only its own routes; the same path elsewhere is 404, as is an unknown one.
TEST(ServiceDouble, RoutesByHostMethodPathAndQuery) {
  ServiceDouble svc;
  svc.on(hosts::download, "GET", "/latest.json", Reply::json("download"));
  svc.on(hosts::github_raw, "GET", "/latest.json", Reply::json("raw"));
  svc.on(hosts::gate, "POST", "/api/v1/session", Reply::json("posted"));
  // The second lambda narrows the route to one query value and sees it percent-decoded:
  // "hwid=ab%2Fc%20d" becomes "ab/c d" and matches. With "hwid=other" the test fails, no other
  // route fits, and the answer is the ordinary 404.
  svc.on(hosts::gate, "GET", "/api/v1/news/editor", [](const RecordedRequest&) {
    return Reply::json(R"({"editor":true})");
  }, [](const RecordedRequest& r) { return r.query_param("hwid") == "ab/c d"; });
  // Same host, method and path twice: the later route must hide this one, which lets a test change
  // an answer halfway through.
  svc.on(hosts::api, "GET", "/replaced", Reply::text("old"));
  svc.on(hosts::api, "GET", "/replaced", Reply::text("new"));

  struct Case {
    std::string_view host;
    std::string method, target;
    long status;
    std::string body;
  } cases[] = {
      {hosts::download, "GET", "/latest.json?t=1", 200, "download"},
      {hosts::github_raw, "GET", "/latest.json", 200, "raw"},
      {hosts::github_api, "GET", "/latest.json", 404, ""},
      {hosts::download, "GET", "/missing", 404, ""},
      {hosts::gate, "POST", "/api/v1/session", 200, "posted"},
      {hosts::gate, "GET", "/api/v1/session", 404, ""},
      {hosts::gate, "GET", "/api/v1/news/editor?hwid=ab%2Fc%20d", 200, R"({"editor":true})"},
      {hosts::gate, "GET", "/api/v1/news/editor?hwid=other", 404, ""},
      {hosts::api, "GET", "/replaced", 200, "new"},
      {hosts::download, "HEAD", "/latest.json", 200, ""},
  };
  // The trace names the failing row. A wrong status or body lets the remaining rows run, while a
  // failed transfer ends the whole test. The HEAD row has no route of its own: its 200 comes from
  // the GET route of the same path, and its body stays empty because HEAD answers carry none.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.method + " " + c.target);
    FetchOptions opt;
    opt.method = c.method;
    const auto got = fetch(svc, svc.url(c.host, c.target), opt);
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST(ServiceDouble, LogsEveryRequestAsSent) {
  ServiceDouble svc;
  svc.on(hosts::api, "POST", "/api/telemetry", Reply::status_only(204));
  // Taken before the request is sent, so it is a lower bound for the logged wall time; both use
  // the system clock.
  const auto before = std::chrono::system_clock::now();
  FetchOptions opt;
  opt.method = "POST";
  // The explicit length keeps the zero byte inside the body: 7 bytes of JSON, 1 zero byte and 4 of
  // "tail" make 12. Without it the string would end at the zero byte, and the test would not show
  // that bodies are logged as raw bytes.
  opt.body = std::string("{\"a\":1}\0tail", 12);
  opt.headers = {"Content-Type: application/json", "x-launcher-auth: token", "Accept-Encoding: gzip"};
  ASSERT_EQ(fetch(svc, svc.url(hosts::api, "/api/telemetry?x=%41&y"), opt).status, 204);
  // No route matches this request, so it answers 404, yet it must still appear in the log as the
  // second entry.
  fetch(svc, svc.url(hosts::download, "/nothing"));

  const auto all = svc.requests();
  // Must hold before the entries are indexed. The two fetches ran one after the other, so their
  // order in the log is fixed.
  ASSERT_EQ(all.size(), 2u);
  const auto& r = all[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.host, "api.tarvelin.test");
  EXPECT_EQ(r.port, svc.port());
  EXPECT_EQ(r.target, "/api/telemetry?x=%41&y");
  EXPECT_EQ(r.path, "/api/telemetry");
  EXPECT_EQ(r.query, "x=%41&y");
  // The target keeps "%41" as sent, while the parameter is decoded to "A". A key without "="
  // counts as present with an empty value, which differs from an absent key, for which there is no
  // value at all.
  EXPECT_EQ(r.query_param("x"), "A");
  EXPECT_EQ(r.query_param("y"), "");
  EXPECT_EQ(r.query_param("z"), std::nullopt);
  EXPECT_EQ(r.body, opt.body);
  EXPECT_EQ(r.header("X-LAUNCHER-AUTH"), "token");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
  EXPECT_GE(r.wall_time, before);
  EXPECT_EQ(all[1].host, "dl.tarvelin.test");

  EXPECT_EQ(svc.count(hosts::api, "/api/telemetry"), 1u);
  EXPECT_EQ(svc.find(hosts::api, "/api/telemetry", "GET").size(), 0u);
  svc.clear_log();
  EXPECT_TRUE(svc.requests().empty());
}

// A multipart upload is logged byte for byte, boundary and all, not taken apart.
TEST(ServiceDouble, KeepsMultipartBodiesRaw) {
  ServiceDouble svc;
  svc.on(hosts::api, "POST", "/api/pics/upload", Reply::json(R"({"url":"x"})"));
  // The hex escape stops at "P", which is not a hex digit. A digit or a letter from A to F
  // directly after it would be read as part of the escape and change the bytes.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
      "Content-Type: image/png\r\n\r\n\x89PNG\r\n--XyZ--\r\n";
  FetchOptions opt;
  opt.method = "POST";
  opt.body = body;
  opt.headers = {"Content-Type: multipart/form-data; boundary=XyZ"};
  ASSERT_EQ(fetch(svc, svc.url(hosts::api, "/api/pics/upload"), opt).status, 200);
  const auto got = svc.find(hosts::api, "/api/pics/upload");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, body);
  EXPECT_EQ(got[0].header("Content-Type"), "multipart/form-data; boundary=XyZ");
}

TEST(ServiceDouble, AnswersAreNeverCompressed) {
  ServiceDouble svc;
  // A long run of one letter shrinks so well that a server willing to compress would have every
  // reason to do it here.
  const std::string doc(20000, 'a');
  svc.on(hosts::download, "GET", "/big.json", Reply::json(doc));
  FetchOptions opt;
  opt.headers = {"Accept-Encoding: gzip, br"};
  const auto got = fetch(svc, svc.url(hosts::download, "/big.json"), opt);
  EXPECT_EQ(got.body, doc);
  EXPECT_EQ(got.headers.find("Content-Encoding"), std::string::npos);
}

TEST(ServiceDouble, ServesSignedDocumentsWithTheirSignature) {
  ServiceDouble svc;
  TestKeys keys;
  const std::string doc = R"({"revision":7})";
  svc.serve_signed(hosts::download, "/live.json", doc, keys.content());
  // The same path on a second host, with another key and the other signature form. Routes are kept
  // per host, so neither document nor signature replaces the first pair.
  svc.serve_signed(hosts::github_raw, "/live.json", doc, keys.key("content-reserve"), SigForm::positional);

  const auto body = fetch(svc, svc.url(hosts::download, "/live.json?t=1")).body;
  const auto sig = fetch(svc, svc.url(hosts::download, "/live.json.sig?t=1")).body;
  EXPECT_EQ(body, doc);
  // The document is signed a second time to build the expected text. That works because Ed25519 is
  // deterministic: the same key and message give the same signature. Field order and spacing must
  // match too, as the whole text is compared.
  EXPECT_EQ(sig, R"({"alg":"ed25519","kid":"content-2026-09","sig":")" + keys.content().sign(doc) + "\"}");
  const auto positional = fetch(svc, svc.url(hosts::github_raw, "/live.json.sig")).body;
  EXPECT_EQ(positional, R"(["ed25519","content-reserve",")" + keys.key("content-reserve").sign(doc) + "\"]");
}

TEST(ServiceDouble, ServesSingleByteRanges) {
  ServiceDouble svc;
  // Ten bytes, each equal to its own offset, so a slice shows where it came from. Range ends are
  // inclusive: "2-4" is three bytes, "8-20" is clamped to offset 9, "-3" starts at 10 - 3 = 7, and
  // "10-" starts just past the last byte and gives 416.
  svc.on(hosts::download, "GET", "/jre.zip", Reply::bytes("0123456789"));
  svc.on(hosts::download, "GET", "/plain.zip", Reply::bytes("0123456789").ignoring_range());
  struct Case {
    std::string path, range;
    long status;
    std::string body, content_range;
  } cases[] = {
      {"/jre.zip", "bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"/jre.zip", "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"/jre.zip", "bytes=8-20", 206, "89", "bytes 8-9/10"},
      {"/jre.zip", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"/jre.zip", "bytes=10-", 416, "", "bytes */10"},
      {"/jre.zip", "bytes=0-1,4-5", 200, "0123456789", ""},
      {"/plain.zip", "bytes=4-", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    FetchOptions opt;
    opt.headers = {"Range: " + c.range};
    const auto got = fetch(svc, svc.url(hosts::download, c.path), opt);
    ASSERT_EQ(got.code, CURLE_OK) << got.error;
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    // An empty expectation means the header must be absent, as in both rows answered with the
    // whole body. The line break in the search pins the end of the value, so a total of 10 cannot
    // pass for 100.
    if (!c.content_range.empty())
      EXPECT_NE(got.headers.find("Content-Range: " + c.content_range + "\r\n"), std::string::npos) << got.headers;
    else
      EXPECT_EQ(got.headers.find("Content-Range"), std::string::npos) << got.headers;
  }
  // The first logged request for this path belongs to the first row of the table, since the loop
  // sends them one at a time.
  EXPECT_EQ(svc.find(hosts::download, "/jre.zip")[0].header("Range"), "bytes=4-");
}

// A resumed download: the first answer breaks off, the retry asks for the rest.
TEST(ServiceDouble, AnswersInTurnForRetries) {
  ServiceDouble svc;
  const std::string archive(1000, 'j');
  // Each request uses up one reply, whatever it asks for: the first gets 400 of 1000 bytes, the
  // second a 503, the third and later ones the whole archive, from which a Range header then takes
  // its slice.
  svc.on(hosts::download, "GET", "/jre.zip",
         in_turn({Reply::bytes(archive).cut(400), Reply::status_only(503), Reply::bytes(archive)}));
  const auto first = fetch(svc, svc.url(hosts::download, "/jre.zip"));
  EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(first.body.size(), 400u);
  EXPECT_EQ(fetch(svc, svc.url(hosts::download, "/jre.zip")).status, 503);
  FetchOptions resume;
  resume.headers = {"Range: bytes=400-"};
  for (int i = 0; i < 2; ++i) {  // the last answer repeats
    const auto rest = fetch(svc, svc.url(hosts::download, "/jre.zip"), resume);
    EXPECT_EQ(rest.status, 206);
    // The slice from offset 400 holds 600 bytes, which with the 400 kept from the broken answer
    // gives the full 1000.
    EXPECT_EQ(first.body + rest.body, archive);
  }
}

TEST(ServiceDouble, RedirectsBetweenHosts) {
  ServiceDouble svc;
  svc.on(hosts::github_site, "GET", "/dl/setup.exe",
         Reply::redirect(svc.url(hosts::github_objects, "/blob/1")));
  // If the redirect were followed, this route would turn the final status into 200. The 302
  // expected below therefore also shows that the fetch returns the first answer itself.
  svc.on(hosts::github_objects, "GET", "/blob/1", Reply::bytes("MZ..."));
  const auto got = fetch(svc, svc.url(hosts::github_site, "/dl/setup.exe"));
  EXPECT_EQ(got.status, 302);
  EXPECT_NE(got.headers.find("Location: " + svc.url(hosts::github_objects, "/blob/1")), std::string::npos)
      << got.headers;
}

// A client without the test CA refuses the double; another CA with the same names is no help.
TEST(ServiceDouble, OnlyTheTestCaIsTrusted) {
  ServiceDouble svc;
  svc.on(hosts::download, "GET", "/x", Reply::text("x"));
  ServiceDouble other;
  FetchOptions opt;
  opt.ca_file = other.ca_file().string();
  const auto got = fetch(svc, svc.url(hosts::download, "/x"), opt);
  EXPECT_EQ(got.code, CURLE_PEER_FAILED_VERIFICATION) << got.error;
  // The client gives up during the TLS handshake, before it sends any HTTP, so there is no request
  // to log.
  EXPECT_EQ(svc.count(hosts::download, "/x"), 0u);
}

// The certificate names every played host, localhost and 127.0.0.1.
TEST(ServiceDouble, CertificateCoversEveryHost) {
  ServiceDouble svc;
  for (const auto& host : hosts::all()) {
    // Each host answers with its own name, so a request that ended up at another host's route
    // would show in the body.
    svc.on(host, "GET", "/ping", Reply::text(host));
    const auto got = fetch(svc, svc.url(host, "/ping"));
    EXPECT_EQ(got.code, CURLE_OK) << host << ": " << got.error;
    EXPECT_EQ(got.body, host);
  }
  // These names have no routes, so 404 is the expected answer: it proves that the certificate
  // check passed and that the request reached the double.
  for (std::string direct : {"localhost", "127.0.0.1"}) {
    const auto got = fetch(svc, "https://" + direct + ":" + std::to_string(svc.port()) + "/ping");
    EXPECT_EQ(got.code, CURLE_OK) << direct << ": " << got.error;
    EXPECT_EQ(got.status, 404);
  }
}

TEST(ServiceDouble, RefusedPortRefuses) {
  ServiceDouble svc;
  const auto got = fetch(svc, svc.url(hosts::download, "/live.json", svc.refused_port()));
  EXPECT_EQ(got.code, CURLE_COULDNT_CONNECT) << got.error;
  EXPECT_LT(got.elapsed, 2s);
}

// Accepted but never answered: the TLS handshake stalls until the client's connect limit.
TEST(ServiceDouble, SilentPortStallsTheConnection) {
  ServiceDouble svc;
  FetchOptions opt;
  opt.connect_timeout = 400ms;
  const auto got = fetch(svc, svc.url(hosts::download, "/live.json", svc.silent_port()), opt);
  EXPECT_EQ(got.code, CURLE_OPERATION_TIMEDOUT) << got.error;
  // The lower bound sits 10 ms under the limit to allow for timer rounding; the upper one shows
  // that the connect limit ended the attempt and not some much longer wait.
  EXPECT_GE(got.elapsed, 390ms);
  EXPECT_LT(got.elapsed, 3s);
}

TEST(ServiceDouble, DelayedAndHangingRoutes) {
  ServiceDouble svc;
  svc.on(hosts::download, "GET", "/slow", Reply::text("late").with_delay(300ms));
  svc.on(hosts::download, "GET", "/never", Reply::text("never").hang());

  const auto slow = fetch(svc, svc.url(hosts::download, "/slow"));
  EXPECT_EQ(slow.body, "late");
  EXPECT_GE(slow.elapsed, 300ms);

  FetchOptions opt;
  // The route sends nothing until the double stops, so the client's own limit has to end the
  // transfer. Status 0 below means that no status line arrived.
  opt.timeout = 500ms;
  const auto hung = fetch(svc, svc.url(hosts::download, "/never"), opt);
  EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT) << hung.error;
  EXPECT_EQ(hung.status, 0);
  EXPECT_EQ(svc.count(hosts::download, "/never"), 1u);  // the request itself arrived
}

// Headers promise the whole body; the connection ends after `cut_after` bytes.
TEST(ServiceDouble, CutAfterHeaders) {
  ServiceDouble svc;
  svc.on(hosts::download, "GET", "/cloud/pack.zip", Reply::bytes(std::string(1000, 'z')).cut());
  svc.on(hosts::download, "GET", "/cloud/half.zip", Reply::bytes(std::string(1000, 'z')).cut(400));

  const auto none = fetch(svc, svc.url(hosts::download, "/cloud/pack.zip"));
  EXPECT_EQ(none.code, CURLE_PARTIAL_FILE) << none.error;
  EXPECT_EQ(none.status, 200);
  EXPECT_NE(none.headers.find("Content-Length: 1000"), std::string::npos) << none.headers;
  EXPECT_EQ(none.body, "");

  const auto half = fetch(svc, svc.url(hosts::download, "/cloud/half.zip"));
  EXPECT_EQ(half.code, CURLE_PARTIAL_FILE) << half.error;
  EXPECT_EQ(half.body, std::string(400, 'z'));
}

TEST(ServiceDouble, TrickleSendsTheBodySlowly) {
  ServiceDouble svc;
  // Ten bytes in pieces of two make five pieces with four pauses of 80 ms between them, so the
  // transfer takes at least 320 ms. Fewer arrivals than five are accepted below because the
  // network may join neighbouring pieces.
  svc.on(hosts::download, "GET", "/java.zip", Reply::bytes("abcdefghij").trickle(2, 80ms));
  const auto got = fetch(svc, svc.url(hosts::download, "/java.zip"));
  ASSERT_EQ(got.code, CURLE_OK) << got.error;
  EXPECT_EQ(got.body, "abcdefghij");
  EXPECT_GE(got.elapsed, 4 * 80ms);            // five pieces, four pauses
  EXPECT_GE(got.arrivals.size(), 3u);          // it came in pieces, not at once
  EXPECT_GE(got.arrivals.back() - got.arrivals.front(), 200ms);

  FetchOptions opt;
  opt.timeout = 150ms;  // a total limit cuts a steady but slow body
  const auto cut = fetch(svc, svc.url(hosts::download, "/java.zip"), opt);
  EXPECT_EQ(cut.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(cut.body.size(), 10u);
}

TEST(ServiceDouble, ServesRequestsConcurrently) {
  ServiceDouble svc;
  // Atomic because the responder runs on several pool threads at once. It is captured by
  // reference, which holds because all 16 answers are collected before the test ends.
  std::atomic<int> seen{0};
  svc.on(hosts::download, "GET", "/file", [&](const RecordedRequest& r) {
    ++seen;
    return Reply::text(r.query).with_delay(1s);
  });
  const auto start = Clock::now();
  std::vector<std::future<Fetched>> running;
  // The async policy forces a thread for each fetch; the default one may put the work off until
  // get(), which would run the requests one by one. The index is captured by value because the
  // loop goes on changing it, and it returns as the body to match each answer to its request.
  for (int i = 0; i < 16; ++i)
    running.push_back(std::async(std::launch::async, [&, i] {
      return fetch(svc, svc.url(hosts::download, "/file?" + std::to_string(i)));
    }));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(running[i].get().body, std::to_string(i));
  // One after another, the delays alone would take 16 s, so the limit is 8 s. The pool has 32
  // threads and can hold all 16 requests at once.
  EXPECT_LT(Clock::now() - start, 16 * 1s / 2);  // well below one after another
  EXPECT_EQ(seen.load(), 16);
  EXPECT_EQ(svc.count(hosts::download, "/file"), 16u);
}

TEST(ServiceDouble, WaitsForRequestsMadeElsewhere) {
  ServiceDouble svc;
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    fetch(svc, svc.url(hosts::api, "/api/telemetry"));
  });
  EXPECT_TRUE(svc.wait_for(hosts::api, "/api/telemetry", 1, 5s));
  // Only one request is ever made, so a second cannot arrive and this call has to run into its 100
  // ms timeout.
  EXPECT_FALSE(svc.wait_for(hosts::api, "/api/telemetry", 2, 100ms));
  // Needed on every path out of the test: destroying a thread that is still joinable ends the
  // program. The checks above are EXPECT, not ASSERT, so a failure still gets here.
  later.join();
}

// Stopping ends pending waits at once instead of sitting out their delays.
TEST(ServiceDouble, StopsPromptlyWithPendingWaits) {
  auto svc = std::make_unique<ServiceDouble>();
  svc->on(hosts::download, "GET", "/never", Reply::text("x").hang());
  // One byte per second for 100 bytes would take about 99 s, far beyond the 4 s allowed for
  // stopping.
  svc->on(hosts::download, "GET", "/slow", Reply::bytes(std::string(100, 'x')).trickle(1, 1s));
  auto a = std::async(std::launch::async, [&] { return fetch(*svc, svc->url(hosts::download, "/never")); });
  auto b = std::async(std::launch::async, [&] { return fetch(*svc, svc->url(hosts::download, "/slow")); });
  // Both requests must have arrived before the stop. Otherwise a client might merely fail to
  // connect, and the test would pass without any pending wait being ended.
  ASSERT_TRUE(svc->wait_for(hosts::download, "/never"));
  ASSERT_TRUE(svc->wait_for(hosts::download, "/slow"));
  const auto start = Clock::now();
  svc->stop();
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_NE(a.get().code, CURLE_OK);
  EXPECT_NE(b.get().code, CURLE_OK);
}

}  // namespace
}  // namespace tarvelin::test
