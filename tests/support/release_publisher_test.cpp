// A published release is reachable from all three sources and its assets download through
// the site host's redirect.
#include "support/release_publisher.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/raw_fetch.hpp"

namespace tarvelin::test {
namespace {

// Follows a release from the record down to the bytes: first the three copies of the record, then
// the executable hop by hop, then the signature in one call that follows the redirect.
TEST(ReleasePublisher, ServesRecordAndAssetsEverywhere) {
  ServiceDouble svc;
  TestKeys keys;
  const std::string exe = "MZ release bytes";
  const auto text = publish_release(svc, "v7.1.0", signed_executable(keys.release(), "setup-7.1.0.exe", exe));
  const std::string repo = kMakerRepo;
  // The "?t=5" queries must not matter, because routes are matched on the path alone.
  for (const auto& url : {svc.url(hosts::github_api, "/repos/" + repo + "/releases/latest"),
                          svc.url(hosts::github_raw, "/" + repo + "/main/latest.json?t=5"),
                          svc.url(hosts::download, "/latest.json?t=5")}) {
    const auto got = fetch(svc, url);
    EXPECT_EQ(got.status, 200) << url;
    EXPECT_EQ(got.body, text) << url;
  }
  const auto record = nlohmann::json::parse(text);
  // Asserted rather than expected, since the lines below index both entries.
  ASSERT_EQ(record["assets"].size(), 2u);
  EXPECT_EQ(record["assets"][1]["name"], "setup-7.1.0.exe.sig");

  const std::string page = record["assets"][0]["browser_download_url"];
  // The trailing slash ends the port number, so an origin with port 4000 is not mistaken for one
  // with port 40001.
  EXPECT_TRUE(page.starts_with(svc.origin(hosts::github_site) + "/")) << page;
  const auto hop = fetch(svc, page);
  EXPECT_EQ(hop.status, 302);
  const auto at = hop.headers.find("Location: ");
  ASSERT_NE(at, std::string::npos);
  // "Location: " is 10 characters long and the value ends at the carriage return: with the name at
  // 50 and '\r' at 100, 40 characters are taken from 60.
  const auto location = hop.headers.substr(at + 10, hop.headers.find('\r', at) - at - 10);
  EXPECT_TRUE(location.starts_with(svc.origin(hosts::github_objects) + "/")) << location;
  EXPECT_EQ(fetch(svc, location).body, exe);

  FetchOptions follow;
  follow.follow_redirects = true;
  const auto sig = fetch(svc, record["assets"][1]["browser_download_url"], follow);
  EXPECT_EQ(sig.status, 200);
  // The signature is computed afresh from the same key, name and bytes, so this holds only while
  // equal input gives equal text.
  EXPECT_EQ(sig.body, release_signature(keys.release(), "setup-7.1.0.exe", exe));
}

}  // namespace
}  // namespace tarvelin::test
