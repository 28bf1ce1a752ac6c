#pragma once
// The remote settings: community links, the news switch, the game server's address, mirror
// lists, the page's images, the game's IPv4 switch and the auth service's base address.
//
// They are kept in `remote_settings.json` so a start without network still has the last
// known values. Reading never fails and never writes: any fault in the file (no file, bytes
// that are not UTF-8, bad JSON, a wrong type, a repeated key, trailing text) gives the
// defaults for every field, silently. Values are kept exactly as read; filters apply where a
// value is used. No process-wide copy exists: every user loads the file when it needs it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/build_settings.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin {

struct RemoteConfig {
  std::string link_telegram = build_settings().link_telegram;
  std::string link_discord = build_settings().link_discord;
  std::string link_shop = build_settings().link_shop;
  std::string link_news = build_settings().link_telegram;
  bool enable_news = true;
  bool require_env_telemetry = false;
  std::string server_host;
  std::uint16_t server_port = 0;
  bool lock_to_server = false;
  std::vector<std::string> ui_mirrors;
  std::string launcher_bg;
  std::string launcher_logo;
  std::string java_args;
  std::string jvm_ipv4;
  std::string gate_base;
  std::vector<std::string> settings_mirrors;
  std::vector<std::string> news_mirrors;
  std::vector<std::string> index_mirrors;
  bool operator==(const RemoteConfig&) const = default;
};

// The 18 fields, in declaration order (also the order of the array form).
enum class RemoteConfigField : std::uint8_t {
  link_telegram, link_discord, link_shop, link_news, enable_news, require_env_telemetry,
  server_host, server_port, lock_to_server, ui_mirrors, launcher_bg, launcher_logo, java_args,
  jvm_ipv4, gate_base, settings_mirrors, news_mirrors, index_mirrors,
};

}  // namespace tarvelin

namespace tarvelin::json {

template <>
struct Record<RemoteConfig> {
  using R = RemoteConfig;
  static constexpr std::string_view name = "RemoteConfig";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      json::field("link_telegram", &R::link_telegram, [] { return build_settings().link_telegram; }),
      json::field("link_discord", &R::link_discord, [] { return build_settings().link_discord; }),
      json::field("link_shop", &R::link_shop, [] { return build_settings().link_shop; }),
      json::field("link_news", &R::link_news, [] { return build_settings().link_telegram; }),
      json::field("enable_news", &R::enable_news, true),
      json::field("require_env_telemetry", &R::require_env_telemetry, false),
      json::field("server_host", &R::server_host, json::or_default),
      json::field("server_port", &R::server_port, json::or_default),
      json::field("lock_to_server", &R::lock_to_server, false),
      json::field("ui_mirrors", &R::ui_mirrors, json::or_default),
      json::field("launcher_bg", &R::launcher_bg, json::or_default),
      json::field("launcher_logo", &R::launcher_logo, json::or_default),
      json::field("java_args", &R::java_args, json::or_default),
      json::field("jvm_ipv4", &R::jvm_ipv4, json::or_default),
      json::field("gate_base", &R::gate_base, json::or_default),
      json::field("settings_mirrors", &R::settings_mirrors, json::or_default),
      json::field("news_mirrors", &R::news_mirrors, json::or_default),
      json::field("index_mirrors", &R::index_mirrors, json::or_default)};
};

}  // namespace tarvelin::json

namespace tarvelin {

// The built-in record: the build's links, news on, everything else empty, false or 0.
RemoteConfig default_remote_config();

// The field a JSON key names (exact, case-sensitive), or nothing for any other key.
std::optional<RemoteConfigField> remote_config_key(std::string_view key);

// Strict reading of a remote-settings text (an object, or an array in field order).
Result<RemoteConfig> read_remote_config(std::string_view text);

// The record in `remote_settings.json`, or the defaults on any fault.
RemoteConfig load_remote_config();

// The page form: one compact object with the 18 keys in declaration order.
std::string remote_config_to_json(const RemoteConfig& config);

// The file form: pretty, two-space indentation, one list entry per line.
std::string remote_config_pretty(const RemoteConfig& config);

// Replaces `remote_settings.json` through a temporary file and one rename.
Status save_remote_config(const RemoteConfig& config);

}  // namespace tarvelin
