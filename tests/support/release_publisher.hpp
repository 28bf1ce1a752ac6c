#pragma once
// Publishes a launcher release on the service double the way the maker does: one release
// record served by GitHub's latest-release API, by "latest.json" on the raw-content host and
// by "/latest.json" on the download host, and each asset downloadable from GitHub's site
// host, which redirects to the release-asset host that holds the bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/service_double.hpp"
#include "support/test_keys.hpp"

namespace tarvelin::test {

// The maker's repository as the launcher's settings name it by default.
inline constexpr const char* kMakerRepo = "fennaridge-dev/brisol-launcher-minecraft";

struct ReleaseAsset {
  std::string name;
  std::string bytes;
  // Published as the asset's "size" when set (the record has no size otherwise).
  std::optional<std::uint64_t> declared_size = std::nullopt;
};

// The executable and its ".sig" companion signed by `key` for `name` and `bytes`.
std::vector<ReleaseAsset> signed_executable(const SigningKey& key, const std::string& name,
                                            const std::string& bytes);

// Installs the routes and answers the release record (compact JSON {tag_name, assets:[{name,
// browser_download_url[, size]}]}). Asset addresses are
//   https://github.test:PORT/<repo>/releases/download/<tag>/<name>
// redirecting (302) to https://objects.github.test:PORT/<repo>/<tag>/<name>.
std::string publish_release(ServiceDouble& svc, const std::string& tag,
                            const std::vector<ReleaseAsset>& assets,
                            const std::string& repo = kMakerRepo);

}  // namespace tarvelin::test
