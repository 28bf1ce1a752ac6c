/*
 * Turns a list of assets into routes on the service double and one JSON record. signed_executable
 * makes such a list, and publish_release walks it, registering a site page and a blob route for
 * each asset before it dumps the record once, so the three sources answer the same text. The
 * double tries its newest routes first, so publishing a second tag takes over the latest record
 * while the first tag's downloads stay reachable.
 */
#include "support/release_publisher.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin::test {

std::vector<ReleaseAsset> signed_executable(const SigningKey& key, const std::string& name,
                                            const std::string& bytes) {
  return {{name, bytes}, {name + ".sig", release_signature(key, name, bytes)}};
}

std::string publish_release(ServiceDouble& svc, const std::string& tag,
                            const std::vector<ReleaseAsset>& assets, const std::string& repo) {
  nlohmann::ordered_json record;
  record["tag_name"] = tag;
  // Set explicitly so that an empty asset list is published as [] rather than null.
  record["assets"] = nlohmann::ordered_json::array();
  for (const auto& asset : assets) {
    const std::string page = "/" + repo + "/releases/download/" + tag + "/" + asset.name;
    const std::string blob = "/" + repo + "/" + tag + "/" + asset.name;
    svc.on(hosts::github_site, "GET", page, Reply::redirect(svc.url(hosts::github_objects, blob)));
    svc.on(hosts::github_objects, "GET", blob, Reply::bytes(asset.bytes));
    record["assets"].push_back({{"name", asset.name}, {"browser_download_url", svc.url(hosts::github_site, page)}});
    // The declared size is not compared with the bytes, so a record can promise a size its
    // download does not have.
    if (asset.declared_size) record["assets"].back()["size"] = *asset.declared_size;
  }
  const std::string text = record.dump();
  svc.on(hosts::github_api, "GET", "/repos/" + repo + "/releases/latest", Reply::json(text));
  svc.on(hosts::github_raw, "GET", "/" + repo + "/main/latest.json", Reply::json(text));
  svc.on(hosts::download, "GET", "/latest.json", Reply::json(text));
  return text;
}

}  // namespace tarvelin::test
