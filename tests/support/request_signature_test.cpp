// The service double holds signed requests to the maker's rule: the launcher's own signing,
// sent through its API client, passes; anything changed on the way, or missing, is refused.
#include "support/request_signature.hpp"

#include <gtest/gtest.h>

#include "support/auth_service.hpp"
#include "support/settings_file.hpp"
#include "utils/http_clients.hpp"
#include "utils/install_key.hpp"

namespace tarvelin::test {
namespace {

class SignedCalls : public ::testing::Test {
 protected:
  SignedCalls() {
    serve_auth(world.svc);
    auto built = utils::build_api_client();
    EXPECT_TRUE(built) << built.error();
    client.emplace(*built);
  }

  // Sends `body` to `url` while the signature is made over `signed_url` and `signed_body` where
  // these are given, which imitates a change on the way. An empty string means "same as sent", so
  // a signature over an empty body cannot be paired with a non-empty one.
  long send(const std::string& method, const std::string& url, const std::string& body,
            const std::string& signed_url = {}, const std::string& signed_body = {}, bool sign = true) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.body = body;
    if (sign) {
      request = utils::sign_request(std::move(request), method, signed_url.empty() ? url : signed_url,
                                    signed_body.empty() ? body : signed_body);
    }
    const auto got = client->send(request);
    EXPECT_TRUE(got) << got.error().text;
    // A failed transfer answers 0, which matches none of the statuses the tests expect.
    return got ? got->status : 0;
  }

  // Declared before the client, so the client is destroyed first, while the service is still
  // there.
  ServiceWorld world;
  std::optional<http::Client> client;
};

// The odd queries matter because the check uses the target as it arrived: the signer must apply
// the same encoding and the same treatment of the fragment and of a bare "?" as the client does
// when sending.
TEST_F(SignedCalls, LauncherSignaturesPass) {
  const std::string body = R"({"nick":"Steve","hwid":"A-B-C","version":"7.0.0"})";
  struct Case {
    std::string method, path_and_query, body;
  } cases[] = {
      {"POST", "/api/v1/session", body},
      {"POST", "/api/v1/session/revoke", body},
      {"POST", "/api/v1/session/check", ""},
      {"POST", "/api/v1/session?x=1&y=%20z#frag", body},
      {"POST", "/api/v1/session?", body},
      {"POST", "/api/v1/session?note=\xC3\xA9t\xC3\xA9&q='x'", body},  // sent as signed: encoded
      {"GET", "/api/v1/news/editor?hwid=AAAAAAAA-BBBBBBBB-CCCCCCCC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path_and_query);
    EXPECT_TRUE(utils::is_signing_host(world.svc.launcher_url(hosts::gate, c.path_and_query)));
    EXPECT_EQ(send(c.method, world.svc.launcher_url(hosts::gate, c.path_and_query), c.body), 200);
  }
  // The search ignores queries, so several cases match; the first entry is the plain call at the
  // head of the list.
  const auto seen = world.svc.find(hosts::gate, "/api/v1/session", "POST");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("X-TL-Key"), utils::base64_url_unpadded(std::string_view(
                                             reinterpret_cast<const char*>(utils::INSTALL_KEY().public_key().data()), 32)));
}

TEST_F(SignedCalls, ChangedOrMissingSignaturesRefused) {
  const std::string url = world.svc.launcher_url(hosts::gate, "/api/v1/session");
  // Carries none of the four headers, so the refusal depends on the service asking for a signature
  // on this path.
  EXPECT_EQ(send("POST", url, "{}", {}, {}, /*sign=*/false), 401);
  // Each of these three changes one part of the canonical text: the body digest, then the path,
  // then the query.
  EXPECT_EQ(send("POST", url, R"({"nick":"Alex"})", {}, R"({"nick":"Steve"})"), 401);
  EXPECT_EQ(send("POST", url, "{}", world.svc.launcher_url(hosts::gate, "/api/v1/session/revoke")), 401);
  EXPECT_EQ(send("POST", url + "?a=1", "{}", url), 401);
  // A signed call to any host is checked; an unsigned one where no signature is asked for
  // is served as usual.
  world.svc.on(hosts::download, "GET", "/live.json", Reply::json("{}"));
  const std::string live = world.svc.launcher_url(hosts::download, "/live.json");
  EXPECT_FALSE(utils::is_signing_host(live));
  // The signature covers a query that was not sent. The four headers alone bring on the check,
  // though this host is not one the launcher signs for.
  EXPECT_EQ(send("GET", live, "", live + "?t=1"), 401);
  EXPECT_EQ(send("GET", live, "", {}, {}, false), 200);
  EXPECT_EQ(send("GET", world.svc.launcher_url(hosts::gate, "/api/v1/server?t=1"), "", {}, {}, false), 200);
}

// The base request has four well-formed values that do not verify, so a complaint about form can
// come only from the one header a case replaces. 43 characters carry 258 bits, which is 32 bytes
// and 2 zero bits; 86 carry 516, which is 64 bytes and 4 zero bits.
TEST(RequestSignature, HeaderFormsChecked) {
  RecordedRequest r;
  r.method = "GET";
  r.target = "/x";
  r.headers = {{"X-TL-Key", std::string(43, 'A')},
               {"X-TL-Ts", "1700000000"},
               {"X-TL-Nonce", std::string(32, '0')},
               {"X-TL-Sig", std::string(86, 'A')}};
  EXPECT_EQ(signature_fault(r), "signature does not verify");
  auto with = [&](const std::string& name, const std::string& value) {
    RecordedRequest copy = r;
    // Erasing first leaves exactly one value under the name, which signature_fault demands before
    // it looks at forms.
    copy.headers.erase(name);
    copy.headers.emplace(name, value);
    return signature_fault(copy).value_or("");
  };
  EXPECT_EQ(with("X-TL-Ts", "17e8"), "X-TL-Ts is not decimal seconds");
  EXPECT_EQ(with("X-TL-Nonce", std::string(32, 'F')), "X-TL-Nonce is not 32 lower-case hex digits");
  EXPECT_EQ(with("X-TL-Key", std::string(42, 'A') + "="), "X-TL-Key is not a 32-byte key in URL-safe Base64");
  EXPECT_EQ(with("X-TL-Sig", std::string(85, 'A') + "+"), "X-TL-Sig is not a 64-byte signature in URL-safe Base64");
  RecordedRequest missing = r;
  missing.headers.erase("X-TL-Sig");
  EXPECT_EQ(signature_fault(missing), "X-TL-Sig missing or repeated");
}

TEST(RequestSignature, UrlSafeBase64) {
  // The characters stand for 62, 63 and 60, in bits 111110 111111 111100. That gives 0xFB, 0xFF
  // and two zero bits; a final "9" is 61 and leaves 01, which is refused below.
  EXPECT_EQ(decode_base64_url("-_8"), (std::vector<std::uint8_t>{0xFB, 0xFF}));
  EXPECT_EQ(decode_base64_url(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(decode_base64_url("-_9"), std::nullopt);  // unused bits set
  EXPECT_EQ(decode_base64_url("+/8"), std::nullopt);
  EXPECT_EQ(decode_base64_url("-_8="), std::nullopt);
  EXPECT_EQ(decode_base64_url("A"), std::nullopt);
}

}  // namespace
}  // namespace tarvelin::test
