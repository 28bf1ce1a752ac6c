/*
 * Checks which page operations a caller may run and which links may leave the view. An operation
 * check takes a command key and a Caller and either passes or carries the full refusal text, so
 * verdict and wording are both compared. Links are judged in two ways: check_open_url answers with
 * an error text, opens_externally with a plain yes or no. The larger case sets are tables whose
 * failures print the key or url at fault.
 */
#include "main/page_acl.hpp"

#include <gtest/gtest.h>

namespace tarvelin::page {
namespace {

// The caller that the grants below are expected for. The third test changes its label or its flag
// and expects a refusal.
const Caller kMain{"main", true};

TEST(PageAcl, ListHoldsEveryGrantedOperation) {
  // Both totals are pinned, so adding or dropping a grant fails here until the numbers change too.
  EXPECT_EQ(operation_key_count(), 107u);
  EXPECT_EQ(grant_entry_count(), 115u);
}

TEST(PageAcl, GrantsAndRefusalsForTheMainWindow) {
  // Three refused keys are near misses of plugin:window|show: a trailing space, upper case and a
  // missing operation part. The key has to match exactly.
  struct Case {
    std::string_view key;
    bool granted;
  } cases[] = {
      {"plugin:window|show", true},          {"plugin:window|minimize", true},
      {"plugin:window|set_focus", true},     {"plugin:window|is_maximized", true},
      {"plugin:event|listen", true},         {"plugin:event|unlisten", true},
      {"plugin:app|version", true},          {"plugin:opener|open_url", true},
      {"plugin:dialog|open", true},          {"plugin:process|exit", true},
      {"plugin:path|resolve_directory", true}, {"plugin:path|join", true},
      {"plugin:window|set_size", false},     {"plugin:window|unminimize", false},
      {"plugin:window|set_position", false}, {"plugin:window|center", false},
      {"plugin:window|set_title", false},    {"plugin:window|create", false},
      {"plugin:window|destroy", false},      {"plugin:window|request_user_attention", false},
      {"plugin:opener|open_path", false},    {"plugin:fs|read_file", false},
      {"plugin:shell|execute", false},       {"plugin:window", false},
      {"plugin:", false},                    {"plugin:window|show ", false},
      {"plugin:WINDOW|show", false},
  };
  for (const auto& c : cases) {
    auto decision = check_operation(c.key, kMain);
    EXPECT_EQ(decision.has_value(), c.granted) << c.key;
    if (!c.granted) {
      EXPECT_EQ(decision.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

TEST(PageAcl, OtherWindowsAndOriginsAreNeverGranted) {
  for (const Caller& caller : {Caller{"main", false}, Caller{"other", true}, Caller{"", true}}) {
    auto decision = check_operation("plugin:window|show", caller);
    ASSERT_FALSE(decision);
    EXPECT_EQ(decision.error(), "Command plugin:window|show not allowed by ACL");
  }
}

TEST(PageAcl, OpenerScopes) {
  struct Case {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"https://example.org/page?q=1", true}, {"http://example.org", true},
      {"mailto:someone@example.org", true},   {"tel:+79990000000", true},
      {"HTTPS://Example.org", true},          {"https://www.twitch.tv/corvanta", true},
      {"file:///etc/passwd", false},          {"ftp://example.org", false},
      {"tarvelin://localhost/index.html", false}, {"javascript:alert(1)", false},
      {"", false},                            {"https:", false},
      {"httpx://example.org", false},
  };
  for (const auto& c : cases) {
    auto decision = check_open_url(c.url);
    EXPECT_EQ(decision.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      // The url is repeated as given; for the empty one the expected text simply ends in a space.
      EXPECT_EQ(decision.error(), "Not allowed to open url " + std::string(c.url));
    }
  }
}

TEST(PageAcl, LinkClicksLeaveTheViewOnlyForWebMailAndPhoneSchemes) {
  EXPECT_TRUE(opens_externally("https://a.example"));
  EXPECT_TRUE(opens_externally("HTTP://a.example"));
  EXPECT_TRUE(opens_externally("mailto:x@y"));
  EXPECT_TRUE(opens_externally("tel:123"));
  EXPECT_FALSE(opens_externally("file:///tmp"));
  EXPECT_FALSE(opens_externally("tarvelin://localhost/"));
  EXPECT_FALSE(opens_externally("data:text/html,hi"));
}

}  // namespace
}  // namespace tarvelin::page
