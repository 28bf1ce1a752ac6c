/*
 * Checks the JSON text made from the build settings against one whole string, so a renamed key,
 * another order or a missing escape fails.
 */
#include "core/page_addresses.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarvelin {
namespace {

// Owner and repository are joined as `owner/repo`, the download host keeps its port, and the
// quotes in the shop address must come out as \". The expected text is a raw string, so its
// backslashes are literal.
TEST(PageAddresses, NamesTheBuildsHostsAndAddressesInOrder) {
  BuildSettings s;
  s.avatar_host = "avatars.test";
  s.github_raw_host = "raw.test";
  s.download_host = "dl.test:4443";
  s.github_site_host = "gh.test";
  s.github_owner = "owner";
  s.github_repo = "repo";
  s.maker_web_address = "https://site.test";
  s.link_shop_embed = "https://donate.test/\"shop\"";
  s.link_shop = "https://site.test/shop";
  s.link_discord = "https://discord.test/x";
  s.link_telegram = "https://t.test/x";
  EXPECT_EQ(page_addresses_json(s),
            R"({"avatarHost":"avatars.test","rawHost":"raw.test","downloadHost":"dl.test:4443","githubSiteHost":"gh.test",)"
            R"("githubRepository":"owner/repo","site":"https://site.test","shopEmbed":"https://donate.test/\"shop\"",)"
            R"("shopSite":"https://site.test/shop","discord":"https://discord.test/x","telegram":"https://t.test/x"})");
}

}  // namespace
}  // namespace tarvelin
