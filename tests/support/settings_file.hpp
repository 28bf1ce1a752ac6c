#pragma once
// The build-settings override file that points the launcher at the service double: every
// outside host by its test name, "connect_to" entries sending those names' port 443 to the
// double, "resolve" entries for addresses with an explicit port, the test CA as the extra
// trust anchor, and the keyrings at the test keys.
//
// The launcher reads the file named by TARVELIN_SETTINGS_FILE. The key names live here
// and nowhere else in the tests.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/connect_forwarder.hpp"
#include "support/service_double.hpp"
#include "support/telemetry_receiver.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace tarvelin::test {

inline constexpr const char* kSettingsFileVariable = "TARVELIN_SETTINGS_FILE";

// The override document for `svc` and `keys`. `port` (0: the serving port) lets a test point
// every host at `svc.refused_port()` or `svc.silent_port()` instead (one host alone: edit its
// "connect_to" entry). With `telemetry`, the launcher encrypts its telemetry for that key.
nlohmann::ordered_json settings_for(const ServiceDouble& svc, const TestKeys& keys, int port = 0,
                                    const TelemetryKey* telemetry = nullptr);

// Points the window's web view at `forwarder` in `settings` ("web_proxy") and has it accept
// the double's own certificate for the hosts of the document's "connect_to" entries
// ("web_certificate_file"), so what the page fetches itself reaches the double.
void route_web_view(nlohmann::ordered_json& settings, const ServiceDouble& svc, const ConnectForwarder& forwarder);

// Has a debug build started in the development mode look for the page's development server
// on `port` of this machine ("dev_server_port") instead of the developers' 14320.
void serve_dev_page_on(nlohmann::ordered_json& settings, int port);

// Writes the document (pretty, UTF-8) through a temporary sibling and a rename.
void write_settings_file(const std::filesystem::path& path, const nlohmann::ordered_json& settings);

// Sets an environment variable for its lifetime and restores the earlier value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Everything a test needs to talk to the maker's services: a temporary home, test keys,
// the running double and a settings file naming them, in TARVELIN_SETTINGS_FILE while the
// object lives; the launcher's build settings are reloaded from it at once, and reloaded
// again (back to what the environment held before) when the world ends. Members are public
// on purpose; construct one per test, on the test's thread.
class ServiceWorld {
 public:
  ServiceWorld();
  ~ServiceWorld();

  // Rewrites the settings file and reloads the build settings; `edit` may change the
  // document first (for instance point one host elsewhere).
  void write_settings(const std::function<void(nlohmann::ordered_json&)>& edit = {});

  // The telemetry receiver's key, made on first use; the settings file is rewritten to name
  // it then (an edit given to `write_settings` before is not repeated).
  const TelemetryKey& telemetry();

  TempHome home;
  TestKeys keys;
  ServiceDouble svc;
  std::filesystem::path settings_file;

 private:
  std::optional<ScopedEnv> env_;
  std::unique_ptr<TelemetryKey> telemetry_;
};

}  // namespace tarvelin::test
