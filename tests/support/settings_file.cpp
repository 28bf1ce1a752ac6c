#include "support/settings_file.hpp"

#include "core/build_settings.hpp"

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

}  // namespace

nlohmann::ordered_json settings_for(const ServiceDouble& svc, const TestKeys& keys, int port,
                                    const TelemetryKey* telemetry) {
  // Hosts are bare names; the launcher addresses them on port 443, which the connect-to
  // table sends to the double (or to the chosen fault port). Every key must be one the
  // launcher's settings know: an unknown key makes it refuse the whole file.
  nlohmann::ordered_json s;
  s["download_host"] = hosts::download;
  s["api_host"] = hosts::api;
  s["auth_host"] = hosts::gate;
  s["gate_base"] = svc.launcher_url(hosts::gate);
  s["github_api_host"] = hosts::github_api;
  s["github_raw_host"] = hosts::github_raw;
  s["github_site_host"] = hosts::github_site;
  s["github_asset_hosts"] = {hosts::github_objects, hosts::github_assets};
  s["java_api_host"] = hosts::java_api;
  s["uptime_host"] = hosts::uptime;
  s["avatar_host"] = hosts::avatars;
  // The local-address probe stays on loopback, so it answers no address ("0.0.0.0" in
  // telemetry lines) whatever the machine's network.
  s["local_ip_probe_primary"] = "127.0.0.1";
  s["local_ip_probe_secondary"] = "127.0.0.1";
  s["extra_ca_file"] = svc.ca_file().string();
  s["resolve"] = svc.resolve_entries();
  s["connect_to"] = svc.connect_to_entries(port);
  s["content_keys"] = keyring_json(keys.content_keyring());
  s["release_keys"] = keyring_json(keys.release_keyring());
  s["whitelist_keys"] = keyring_json(keys.whitelist_keyring());
  if (telemetry) {
    std::string pem = telemetry->public_pem();
    while (!pem.empty() && pem.back() == '\n') pem.pop_back();  // kept without a final line feed
    s["telemetry_public_key"] = pem;
  }
  return s;
}

void route_web_view(nlohmann::ordered_json& settings, const ServiceDouble& svc, const ConnectForwarder& forwarder) {
  settings["web_proxy"] = forwarder.authority();
  settings["web_certificate_file"] = svc.certificate_file().string();
}

void serve_dev_page_on(nlohmann::ordered_json& settings, int port) { settings["dev_server_port"] = port; }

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

ServiceWorld::ServiceWorld() : settings_file(home.root() / "tarvelin-settings.json") {
  env_.emplace(kSettingsFileVariable, settings_file.string());
  write_settings();
}

ServiceWorld::~ServiceWorld() {
  env_.reset();
  reload_build_settings_for_test();
}

void ServiceWorld::write_settings(const std::function<void(nlohmann::ordered_json&)>& edit) {
  auto settings = settings_for(svc, keys, 0, telemetry_.get());
  if (edit) edit(settings);
  write_settings_file(settings_file, settings);
  reload_build_settings_for_test();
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
