// The loopback CONNECT forwarder: a tunnel to the double for a mapped host, certificate
// checked end to end; everything else refused without a connection.
#include "support/connect_forwarder.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/service_double.hpp"

namespace tarvelin::test {
namespace {

// When the forwarder refuses a CONNECT, curl sends no request through it, so `status` stays 0; for
// a plain http URL no CONNECT is made and `connect_status` stays 0 instead.
struct Outcome {
  CURLcode code = CURLE_OK;
  long connect_status = 0;  // the forwarder's answer to CONNECT
  long status = 0;          // the final answer
  std::string body;
};

// curl calls this for each piece of the body; returning anything but the full byte count would
// abort the transfer.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// An https URL makes curl ask the proxy for a tunnel with CONNECT, while an http URL is sent to
// the proxy as a GET with the full URL.
Outcome fetch_through(const ConnectForwarder& forwarder, const ServiceDouble& svc, const std::string& url) {
  Outcome out;
  CURL* curl = curl_easy_init();
  const std::string proxy = "http://" + forwarder.authority();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  // The double's certificate is checked against this CA inside the tunnel, so a 200 also shows
  // that the bytes crossed unchanged.
  curl_easy_setopt(curl, CURLOPT_CAINFO, svc.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  out.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &out.connect_status);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(curl);
  return out;
}

TEST(ConnectForwarder, TunnelsMappedLoopbackTargetsOnlyAndRefusesTheRest) {
  ServiceDouble svc;
  svc.on(hosts::download, "GET", "/through", Reply::text("tunnelled"));
  std::vector<std::string> table = svc.connect_to_entries();
  table.push_back("far.tarvelin.test:443:192.0.2.1:443");  // not loopback: never dialled
  // A loopback address passes the table's check, so this one is dialled and fails with 502, unlike
  // the far entry, which gets 403 without a dial.
  table.push_back("refused.tarvelin.test:443:127.0.0.1:" + std::to_string(svc.refused_port()));
  table.push_back("broken-entry");
  ConnectForwarder forwarder(table);

  struct Case {
    std::string url;
    long connect_status;
    long status;
    std::string body;
    std::string target;  // as the forwarder notes it
    int noted;
  };
  // The upper-case host must find the lower-case entry. Port 8443 shows that the port is part of
  // the key: the host is mapped, but not with that port.
  const Case cases[] = {
      {"https://dl.tarvelin.test/through", 200, 200, "tunnelled", "dl.tarvelin.test:443", 200},
      {"https://DL.tarvelin.test/through", 200, 200, "tunnelled", "dl.tarvelin.test:443", 200},
      {"https://unmapped.tarvelin.test/through", 403, 0, "", "unmapped.tarvelin.test:443", 403},
      {"https://dl.tarvelin.test:8443/through", 403, 0, "", "dl.tarvelin.test:8443", 403},
      {"https://far.tarvelin.test/through", 403, 0, "", "far.tarvelin.test:443", 403},
      {"https://refused.tarvelin.test/through", 502, 0, "", "refused.tarvelin.test:443", 502},
      // Plain HTTP is never forwarded: only CONNECT opens anything.
      {"http://dl.tarvelin.test/through", 0, 403, "", "GET http://dl.tarvelin.test/through HTTP/1.1", 403},
  };
  for (const auto& c : cases) {
    const std::size_t before = forwarder.answers().size();
    const Outcome got = fetch_through(forwarder, svc, c.url);
    EXPECT_EQ(got.connect_status, c.connect_status) << c.url << ": " << curl_easy_strerror(got.code);
    EXPECT_EQ(got.status, c.status) << c.url;
    EXPECT_EQ(got.body, c.body) << c.url;
    const auto answers = forwarder.answers();
    // Fatal, because back() needs an entry. No waiting is needed: the forwarder notes an answer
    // before it sends it.
    ASSERT_EQ(answers.size(), before + 1) << c.url;
    EXPECT_EQ(answers.back().target, c.target);
    EXPECT_EQ(answers.back().status, c.noted) << c.url;
  }
  // Only the two mapped requests reached the double.
  EXPECT_EQ(svc.count(hosts::download, "/through"), 2u);
}

}  // namespace
}  // namespace tarvelin::test
