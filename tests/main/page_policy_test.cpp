/*
 * Pins the content security policy texts built for the page. The release and development policies
 * are made from the same two hosts, which normally come from the build settings. with_sources then
 * takes a finished policy string and adds nonces and hashes to its style and script directives.
 */
#include "main/page_policy.hpp"

#include <gtest/gtest.h>

#include "core/build_settings.hpp"

namespace tarvelin::page {
namespace {

// With a download host of 23 characters the policies have their well-known sizes.
const PolicyHosts kHosts{"https://raw.githubusercontent.com", "https://downloads.example.co.uk"};

TEST(PagePolicy, ReleasePolicyIsTheElevenDirectiveText) {
  const std::string policy = release_policy(kHosts);
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: https:; font-src 'self' data:; "
            "connect-src 'self' ipc: http://ipc.localhost " +
                kHosts.raw_content + " " + kHosts.download +
                "; frame-src https:; media-src 'self' https:; object-src 'none'; base-uri 'self'; "
                "form-action 'none'");
  // Each host appears once in the text, so a host name one character longer would make this 341.
  EXPECT_EQ(policy.size(), 340u);
}

TEST(PagePolicy, HostsComeFromTheBuildSettings) {
  const PolicyHosts hosts = default_policy_hosts();
  EXPECT_EQ(hosts.raw_content, "https://" + build_settings().github_raw_host);
  EXPECT_EQ(hosts.download, "https://" + build_settings().download_host);
  // The closing semicolon in the searched text shows that no other source follows the download
  // host.
  EXPECT_NE(release_policy(hosts).find("connect-src 'self' ipc: http://ipc.localhost " + hosts.raw_content + " " +
                                       hosts.download + ";"),
            std::string::npos);
}

TEST(PagePolicy, DevelopmentPolicyAddsTheDevServerAndDropsBaseAndForm) {
  const std::string policy = development_policy(kHosts);
  EXPECT_EQ(policy.size(), 513u);
  // default-src names the dev server over http and ws, script-src over http only.
  EXPECT_TRUE(policy.starts_with("default-src 'self' http://localhost:14320 ws://localhost:14320; "
                                 "script-src 'self' 'unsafe-inline' 'unsafe-eval' http://localhost:14320; "));
  EXPECT_EQ(policy.find("base-uri"), std::string::npos);
  EXPECT_EQ(policy.find("form-action"), std::string::npos);
  EXPECT_TRUE(policy.ends_with("; object-src 'none'"));
}

TEST(PagePolicy, SourcesGoWhereTheyBelong) {
  // style and script hold bare nonces, which get their quotes and prefix on the way in. hashes
  // come ready quoted and go to script-src only.
  struct Case {
    std::string_view policy;
    std::vector<std::string> style, script;
    std::vector<std::string_view> hashes;
    std::string_view expected;
  } cases[] = {
      {"default-src 'self'; style-src 'unsafe-inline'; script-src 'self'", {"1", "2"}, {}, {"'sha256-X'"},
       "default-src 'self'; style-src 'unsafe-inline' 'self' 'nonce-1' 'nonce-2'; script-src 'self' 'sha256-X'"},
      {"style-src 'self'; script-src 'self'", {}, {}, {}, "style-src 'self'; script-src 'self'"},
      {"default-src 'none'", {"7"}, {"8"}, {},
       "default-src 'none'; style-src 'self' 'nonce-7'; script-src 'self' 'nonce-8'"},
      {"script-src  https:;  style-src 'self'", {}, {"9"}, {"'sha256-Y'"},
       "script-src https: 'self' 'nonce-9' 'sha256-Y'; style-src 'self'"},
  };
  for (const auto& c : cases) {
    // In the first case style-src lacks 'self' and gains it ahead of the nonces, while script-src
    // has it and gets just the hash. In the third, both directives are missing and are appended.
    // In the fourth, the doubled spaces shrink to one.
    EXPECT_EQ(with_sources(c.policy, c.style, c.script, c.hashes), c.expected) << c.policy;
  }
}

}  // namespace
}  // namespace tarvelin::page
