#pragma once
// The built-in hosts and addresses the page needs, as one JSON record the bridge hands the
// page read-only, so the page, the window's policy and the back end name the same hosts and
// a test settings file moves all three.
#include <string>

#include "core/build_settings.hpp"

namespace tarvelin {

// {"avatarHost","rawHost","downloadHost","githubSiteHost","githubRepository","site",
//  "shopEmbed","shopSite","discord","telegram"}, compact.
std::string page_addresses_json(const BuildSettings& settings);

}  // namespace tarvelin
