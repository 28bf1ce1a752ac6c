/*
 * Carries the remote settings between their file and a `RemoteConfig`. Loading stops at the first
 * step that fails and answers the defaults, while saving hands its error to the caller. The file
 * is written in the pretty form and read back by the same strict reader that `read_remote_config`
 * offers for any text.
 */
#include "launcher/remote_config.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "core/safe_write.hpp"
#include "core/text.hpp"
#include "launcher/config.hpp"

namespace tarvelin {
namespace {

// Entry i must name enumerator i of `RemoteConfigField`, because `remote_config_key` casts the
// index: "link_shop" at index 2 becomes `link_shop`. Add or move a key in both places, and in the
// record's field list.
constexpr std::array<std::string_view, 18> kKeys = {
    "link_telegram", "link_discord",  "link_shop",     "link_news",    "enable_news",
    "require_env_telemetry", "server_host", "server_port", "lock_to_server", "ui_mirrors",
    "launcher_bg",   "launcher_logo", "java_args",     "jvm_ipv4",     "gate_base",
    "settings_mirrors", "news_mirrors", "index_mirrors"};

}  // namespace

RemoteConfig default_remote_config() { return RemoteConfig{}; }

std::optional<RemoteConfigField> remote_config_key(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<RemoteConfigField>(i);
  }
  return std::nullopt;
}

Result<RemoteConfig> read_remote_config(std::string_view text) { return json::read<RemoteConfig>(text); }

RemoteConfig load_remote_config() {
  auto path = remote_settings_path();
  if (!path) return default_remote_config();
  std::error_code ec;
  // `symlink_status` does not follow links, so a dangling link passes this check and falls to the
  // defaults at the read below.
  if (std::filesystem::symlink_status(*path, ec).type() == std::filesystem::file_type::not_found || ec) {
    return default_remote_config();
  }
  auto text = files::read_file(*path);
  if (!text || !text::is_valid_utf8(*text)) return default_remote_config();
  auto record = read_remote_config(*text);
  return record ? std::move(*record) : default_remote_config();
}

std::string remote_config_to_json(const RemoteConfig& config) { return json::to_string(config); }

std::string remote_config_pretty(const RemoteConfig& config) { return json::to_string_pretty(config); }

Status save_remote_config(const RemoteConfig& config) {
  auto path = remote_settings_path();
  if (!path) return fail(path.error());
  return files::write_file_safely(*path, remote_config_pretty(config));
}

}  // namespace tarvelin
