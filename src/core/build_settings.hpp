#pragma once
// The one table of every host, keyring, built-in header value and address the launcher uses.
//
// Each field holds its built-in value by default. A JSON settings file named by the
// environment variable TARVELIN_SETTINGS_FILE may replace fields: one object whose keys are
// the field names below; a key that is not a setting, a repeated key or a value of the wrong
// type makes the whole file invalid, so an override that would be ignored never goes
// unnoticed. A release build (TARVELIN_RELEASE=1) accepts only hosts, addresses and the
// test plumbing (extra CA file, resolve and connect-to tables) from the file; keyrings, the
// telemetry key, the pinned Java digest and header values can only come from the build.
//
// Hosts are authorities: a name with an optional ":port" ("api.github.com", "dl.test:4443"),
// no scheme; `host_name` gives the name alone. Addresses say what they hold.
// `build_settings()` reads the file once, on first use, from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tarvelin {

// One keyring entry: a key id and a 32-byte Ed25519 public key in standard Base64.
struct KeyringEntry {
  std::string kid;
  std::string key;
  bool operator==(const KeyringEntry&) const = default;
};

struct BuildSettings {
  // The maker's own services.
  std::string download_host = "dl.tarvelin.net";          // documents, releases, built-in Java archive
  std::string api_host = "api.tarvelin.net";              // API: telemetry, news publishing
  std::string gate_base = "https://auth.tarvelin.net";    // auth service base (an origin, no trailing "/")
  std::string auth_host = "auth.tarvelin.net";            // request signing accepts it; a file that
                                                          // sets only gate_base moves it along
  std::string maker_web_address = "https://tarvelin.net";  // shown in the telemetry User-Agent
  std::string game_server_host = "play.tarvelin.net";     // the community's game server

  // The community's links shown by the page until the remote settings replace them.
  std::string link_telegram = "https://t.me/tarvelin";      // Telegram channel (also the news link)
  std::string link_discord = "https://discord.gg/tarvelin"; // Discord server invite
  std::string link_shop = "https://tarvelin.net/shop";      // donation shop page on the site
  std::string link_shop_embed = "https://donate.tarvelin.net";  // the donation service's shop page,
                                                                // shown inside the page
  // The built-in security notice: the administrators named in its rules and the invite of
  // the community's bug-report channel it points to.
  std::vector<std::string> notice_admins = {"Arvend", "Lisenna"};
  std::string bug_report_invite = "https://discord.gg/tarvelin-bugs";

  // GitHub: the maker's repository and the five hosts used for releases and raw content.
  std::string github_owner = "fennaridge-dev";
  std::string github_repo = "brisol-launcher-minecraft";
  std::string github_api_host = "api.github.com";
  std::string github_raw_host = "raw.githubusercontent.com";
  std::string github_site_host = "github.com";
  std::vector<std::string> github_asset_hosts = {"objects.githubusercontent.com",
                                                 "release-assets.githubusercontent.com"};

  // Public services.
  std::string java_api_host = "api.adoptium.net";   // fallback Java runtime
  // The fallback runtime's path on that host: the pinned release the runtime check expects,
  // for this system, so the backup download can be held to the same digest.
  std::string java_fallback_path = "/v3/binary/version/jdk-21.0.11%2B10/linux/x64/jre/hotspot/normal/eclipse";
  std::string uptime_host = "decapi.me";            // "/twitch/uptime/{login}"
  std::string avatar_host = "minotar.net";          // "/helm/{nick}/{size}.png"

  // Addresses probed without sending anything: the local-address probe (port 80, first then
  // second) and the IPv4 route probe (port 53).
  std::string local_ip_probe_primary = "1.1.1.1";
  std::string local_ip_probe_secondary = "8.8.8.8";
  std::string route_probe_address = "1.1.1.1";

  // Built-in values the maker's services check.
  std::string launcher_access_token = "Palimora-Sanctioned-Courier-7391";  // header x-launcher-auth
  std::vector<KeyringEntry> content_keys = {
      {"content-2026-09", "pftHlu2BIoyIaNQqvvRsdlxzguQjTzUFD0BxzGDDAZ8="},
      {"content-reserve", "TtF1Sa2ZNJD6kxvu2TdZwWrHIz2Vlmjrs3UnbCvDweA="},
  };
  std::vector<KeyringEntry> release_keys = {
      {"release-2026-09", "eNE37FzEgV+4YcISnYCGDsbvtWi7PkdpunEuEagC+ik="},
      {"release-reserve", "XU/bpfvPchUP7FyDujcRJteql9XHtgEH9s4YkQi6Wxk="},
  };
  std::vector<KeyringEntry> whitelist_keys = {
      {"whitelist-2026-09", "KFEWbO86ALr4ODhtSs1PLFetyLapmUirAdiK0t1ESyM="},
      {"whitelist-reserve", "cCZfvyVfb7kI2ALpHDEL9hAsUiiTH5wtQgQgkLQrWnY="},
  };
  // RSA-2048 SubjectPublicKeyInfo in PEM (no final line feed) that telemetry is encrypted to.
  std::string telemetry_public_key =
      "-----BEGIN PUBLIC KEY-----\n"
      "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAz5KpVb0buw0lRuSUwWkn\n"
      "Ub4fqrNgLLoZz2m8OfQGZ5KDmVEzZ7nE9YEgWTFrxpC/OV1uC0rB+r9Tv81lNrck\n"
      "/4Q7PkiNcnfRwUl44515UAdTiZ1g/anSQ8b0LczPntN5aD2N4nvEZ9CFZCg0iCwv\n"
      "GMxrwdOJIUIVl8VJGazw4OuZcts7s8pW4UkL7Ybh2WNB65KRB4TlbUxzAlrjRWKd\n"
      "1l7r4WgusHYQb1gPO0hUjRGhWUhLA9DmST+PIDNKslkRIoFDctJS1u/GTo3Ni6/h\n"
      "Ul0/utwqpRzCmn9oa1QP0JVpBqq9dkM4DQdcae1h/kqAkZkmAR+KlZ4nFHBIdQ3+\n"
      "JQIDAQAB\n"
      "-----END PUBLIC KEY-----";
  // The built-in Java archive on the download host ("java/" + name) and its pinned digest.
  std::string builtin_jre_archive = "OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz";
  std::string builtin_jre_sha256 = "0000000000000000000000000000000000000000000000000000000000000000";

  // Test plumbing for the HTTP client. `extra_ca_file`: a PEM file of further trust anchors,
  // trusted in addition to the system's. `resolve`: "HOST:PORT:ADDRESS" entries (libcurl's
  // CURLOPT_RESOLVE). `connect_to`: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries (libcurl's
  // CURLOPT_CONNECT_TO), so "https://api.example:443/" can reach a test server on another
  // port while the certificate is still checked for the original host.
  std::string extra_ca_file;
  std::vector<std::string> resolve;
  std::vector<std::string> connect_to;
  // Test plumbing for the window's web view (a release build ignores both). `web_proxy`: the
  // authority of a loopback CONNECT forwarder ("127.0.0.1:PORT") that the web view's traffic
  // goes through. `web_certificate_file`: a PEM server certificate the web view accepts for
  // exactly the host names of the `connect_to` entries; every other certificate is checked
  // as always.
  std::string web_proxy;
  std::string web_certificate_file;
  // The port of the page's development server on this machine ("localhost"), from which a
  // debug build started with TARVELIN_DEV_SERVER=1 takes the page; tests that serve a page of
  // their own move it off the developers' port. A release build has no development mode.
  std::uint32_t dev_server_port = 14320;
  // A transfer that moves less than 1 KiB a second for this many seconds has stalled and
  // fails that attempt as timed out (every client). Tests shorten it.
  std::uint32_t transfer_stall_secs = 60;

  bool operator==(const BuildSettings&) const = default;
};

// The environment variable that names the settings file.
inline constexpr std::string_view kSettingsFileVariable = "TARVELIN_SETTINGS_FILE";

// The name part of an authority: "dl.test:4443" → "dl.test", "[::1]:80" → "::1".
std::string_view host_name(std::string_view authority);

// The authority of an origin or address: "https://auth.test:4443/x" → "auth.test:4443".
std::string_view authority_of(std::string_view address);

// Whether this build refuses keyring and header overrides.
#if defined(TARVELIN_RELEASE) && TARVELIN_RELEASE
inline constexpr bool kReleaseBuild = true;
#else
inline constexpr bool kReleaseBuild = false;
#endif

// The built-in values with the overrides in `text` applied. `release` selects the release
// rule (only hosts, addresses and test plumbing may be replaced).
Result<BuildSettings> apply_settings_overrides(BuildSettings base, std::string_view text, bool release);

// Reads the settings file at `path` over the built-in values ("" means no file).
Result<BuildSettings> load_build_settings(std::string_view path, bool release);

// The process's settings: the file named by TARVELIN_SETTINGS_FILE read once, or the built-in
// values. A file that cannot be used is reported on standard error; a release build then goes
// on with the built-in values, any other build stops with exit code 78, so a test whose
// override did not take effect fails at once.
const BuildSettings& build_settings();

// Tests only: reads the environment variable and the file again. Earlier references stay
// valid (they keep showing the values they had).
void reload_build_settings_for_test();

// Tests only: replaces the process's settings until destroyed.
class ScopedBuildSettings {
 public:
  explicit ScopedBuildSettings(BuildSettings replacement);
  ~ScopedBuildSettings();
  ScopedBuildSettings(const ScopedBuildSettings&) = delete;
  ScopedBuildSettings& operator=(const ScopedBuildSettings&) = delete;

 private:
  const BuildSettings* previous_;
};

}  // namespace tarvelin
