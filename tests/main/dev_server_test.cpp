/*
 * Checks when the page comes from a development server and which addresses that leads to. One test
 * feeds switch values and ports to development_server, one maps page URIs onto the server, and one
 * follows a configured port into the content policies. They don't depend on each other, and only
 * the last one replaces the build settings.
 */
#include "main/dev_server.hpp"

#include <gtest/gtest.h>

#include "core/build_settings.hpp"
#include "main/app_context.hpp"
#include "main/page_policy.hpp"

namespace tarvelin::page {
namespace {

TEST(DevServer, OnlyTheSwitchOfADebugBuildTakesThePageFromTheServer) {
  struct Case {
    // Null means that the switch is unset, which is a different input from the empty text. Of the
    // values tried, only the exact text "1" turns the server on; "1 " with a space does not.
    const char* value;
    std::uint32_t port;
    std::string expected;  // in a debug build; "error" for a failure
  } cases[] = {
      {nullptr, 14320, ""},
      {"", 14320, ""},
      {"0", 14320, ""},
      {"yes", 14320, ""},
      {"1 ", 14320, ""},
      {"1", 14320, "http://localhost:14320"},
      {"1", 40123, "http://localhost:40123"},
      {"1", 65535, "http://localhost:65535"},
      {"1", 0, "error"},
      {"1", 65536, "error"},
  };
  for (const auto& c : cases) {
    auto got = development_server(c.value, c.port);
    // An NDEBUG build has no development mode: every switch leaves the embedded page.
    const std::string expected = kDevelopmentBuild ? c.expected : "";
    // Without development mode the expected text is empty in each row, so even port 0 or 65536 has
    // to succeed there.
    if (expected == "error") {
      ASSERT_FALSE(got.has_value()) << c.port;
      EXPECT_EQ(got.error(), "the development server's port " + std::to_string(c.port) + " is not a port");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, expected) << (c.value ? c.value : "(unset)") << " " << c.port;
    }
  }
}

TEST(DevServer, RequestsKeepTheirPathAndQueryOnTheServer) {
  constexpr std::string_view server = "http://localhost:14320";
  struct Case {
    std::string_view uri, expected;
  } cases[] = {
      {"tarvelin://localhost/index.html", "http://localhost:14320/index.html"},
      {"tarvelin://localhost/", "http://localhost:14320/"},
      {"tarvelin://localhost", "http://localhost:14320/"},
      {"tarvelin://localhost?x=1", "http://localhost:14320/?x=1"},
      {"tarvelin://localhost/src/a.tsx?t=17&import#frag", "http://localhost:14320/src/a.tsx?t=17&import"},
      {"tarvelin://localhost/images/tarvelin%5Ficon.png", "http://localhost:14320/images/tarvelin%5Ficon.png"},
      // The server's host stays: a path that looks like an address is a path there.
      {"tarvelin://localhost//evil.test/x", "http://localhost:14320//evil.test/x"},
      {"tarvelin://localhostevil/x", ""},
      {"https://localhost/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dev_server_address(server, kPageOrigin, c.uri), c.expected) << c.uri;
}

TEST(DevServer, ThePolicyNamesTheServersPort) {
  BuildSettings settings;
  settings.dev_server_port = 40123;
  // Has to come before default_policy_hosts(), which takes the port from the settings in force.
  ScopedBuildSettings scoped(settings);
  const PolicyHosts hosts = default_policy_hosts();
  EXPECT_EQ(hosts.dev_server, "http://localhost:40123");
  EXPECT_EQ(hosts.dev_socket, "ws://localhost:40123");
  const std::string policy = development_policy(hosts);
  std::size_t named = 0;
  // The search text has no scheme, so the http and the ws origin both count.
  for (auto at = policy.find("localhost:40123"); at != std::string::npos; at = policy.find("localhost:40123", at + 1)) {
    ++named;
  }
  // default-src and connect-src name both origins; script, style, img and font the HTTP one.
  EXPECT_EQ(named, 8u) << policy;
  EXPECT_EQ(policy.find("14320"), std::string::npos) << policy;
  // The release policy gets the same hosts and still must not let the server in.
  EXPECT_EQ(release_policy(hosts).find("localhost:40123"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin::page
