/*
 * Gathers the page's hosts and links from the build settings into one JSON text, joining owner and
 * repository with a slash.
 */
#include "core/page_addresses.hpp"

#include <nlohmann/json.hpp>

#include "core/strings.hpp"

namespace tarvelin {

std::string page_addresses_json(const BuildSettings& s) {
  nlohmann::ordered_json record{
      {"avatarHost", s.avatar_host},
      {"rawHost", s.github_raw_host},
      {"downloadHost", s.download_host},
      {"githubSiteHost", s.github_site_host},
      {"githubRepository", cat(s.github_owner, "/", s.github_repo)},
      {"site", s.maker_web_address},
      {"shopEmbed", s.link_shop_embed},
      {"shopSite", s.link_shop},
      {"discord", s.link_discord},
      {"telegram", s.link_telegram},
  };
  // The replace handler substitutes invalid UTF-8 in a setting, where the default would throw.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvelin
