#include "support/settings_file.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tarvelin::test {
namespace {

nlohmann::ordered_json keyring_json(const std::vector<KeyringEntry>& ring) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& e : ring) out.push_back({{"kid", e.kid}, {"key", e.key}});
  return out;
}

std::string authority(std::string_view host, int port) {
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

nlohmann::ordered_json settings_for(const ServiceDouble& svc, const TestKeys& keys, int port,
                                    const TelemetryKey* telemetry) {
  const int p = port ? port : svc.port();
  nlohmann::ordered_json s;
  // Hosts are "name:port"; the auth service's base is an origin, as the launcher keeps it.
  s["download_host"] = authority(hosts::download, p);
  s["api_host"] = authority(hosts::api, p);
  s["gate_base"] = svc.origin(hosts::gate, p);
  s["github_api_host"] = authority(hosts::github_api, p);
  s["github_raw_host"] = authority(hosts::github_raw, p);
  s["github_site_host"] = authority(hosts::github_site, p);
  s["github_asset_hosts"] = {authority(hosts::github_objects, p), authority(hosts::github_assets, p)};
  s["java_api_host"] = authority(hosts::java_api, p);
  s["uptime_host"] = authority(hosts::uptime, p);
  s["avatar_host"] = authority(hosts::avatars, p);
  s["extra_ca_file"] = svc.ca_file().string();
  s["resolve"] = svc.resolve_entries();
  s["content_keys"] = keyring_json(keys.content_keyring());
  s["release_keys"] = keyring_json(keys.release_keyring());
  s["whitelist_keys"] = keyring_json(keys.whitelist_keyring());
  if (telemetry) s["telemetry_public_key"] = telemetry->public_pem();
  return s;
}

void write_settings_file(const std::filesystem::path& path, const nlohmann::ordered_json& settings) {
  const auto tmp = std::filesystem::path(path.string() + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << settings.dump(2) << '\n';
    if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, path);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}

ServiceWorld::ServiceWorld()
    : settings_file(home.root() / "tarvelin-settings.json"),
      env_(kSettingsFileVariable, settings_file.string()) {
  write_settings();
}

void ServiceWorld::write_settings(const std::function<void(nlohmann::ordered_json&)>& edit) {
  auto settings = settings_for(svc, keys, 0, telemetry_.get());
  if (edit) edit(settings);
  write_settings_file(settings_file, settings);
}

}  // namespace tarvelin::test

namespace tarvelin::test {

const TelemetryKey& ServiceWorld::telemetry() {
  if (!telemetry_) {
    telemetry_ = std::make_unique<TelemetryKey>();
    write_settings();
  }
  return *telemetry_;
}

}  // namespace tarvelin::test
