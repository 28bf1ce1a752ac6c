/*
 * Builds the settings from built-in values and an optional JSON file, and hands out one current
 * set to the whole process. A table ties each JSON key to a class and a function that decodes its
 * value into a field; overrides are checked against it key by key, and the first problem rejects
 * the whole text. Accepted sets go into a store that only grows, while an atomic pointer names the
 * current one, so replacing the settings leaves older references usable.
 */
#include "core/build_settings.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"

namespace tarvelin {

// Names the JSON members of one keyring entry. It stands before the table whose rows decode lists
// of entries, since a specialization must be declared before its first use.
template <>
struct json::Record<KeyringEntry> {
  static constexpr std::string_view name = "KeyringEntry";
  static constexpr auto fields =
      std::tuple{json::field("kid", &KeyringEntry::kid), json::field("key", &KeyringEntry::key)};
};

namespace {

// What a release build lets the settings file change.
enum class Class { Host, Plumbing, Pinned };

struct Setting {
  std::string_view name;
  Class kind;
  std::function<Status(const json::Value&, BuildSettings&, const json::Context&)> assign;
};

// The field's type M is deduced from the member pointer and selects the codec, so a row cannot
// pair a field with a decoder of another type.
template <class M>
Setting setting(std::string_view name, Class kind, M BuildSettings::*member) {
  return Setting{name, kind, [member](const json::Value& v, BuildSettings& out, const json::Context& cx) {
                   return json::Codec<M>::read(v, out.*member, cx);
                 }};
}

const std::vector<Setting>& table() {
  using B = BuildSettings;
  // A field can be set from the file only through a row here; without one its key is rejected as
  // unknown.
  static const std::vector<Setting> settings = {
      setting("download_host", Class::Host, &B::download_host),
      setting("api_host", Class::Host, &B::api_host),
      setting("gate_base", Class::Host, &B::gate_base),
      setting("auth_host", Class::Host, &B::auth_host),
      setting("maker_web_address", Class::Host, &B::maker_web_address),
      setting("game_server_host", Class::Host, &B::game_server_host),
      setting("link_telegram", Class::Host, &B::link_telegram),
      setting("link_discord", Class::Host, &B::link_discord),
      setting("link_shop", Class::Host, &B::link_shop),
      setting("link_shop_embed", Class::Host, &B::link_shop_embed),
      setting("notice_admins", Class::Pinned, &B::notice_admins),
      setting("bug_report_invite", Class::Host, &B::bug_report_invite),
      setting("github_owner", Class::Host, &B::github_owner),
      setting("github_repo", Class::Host, &B::github_repo),
      setting("github_api_host", Class::Host, &B::github_api_host),
      setting("github_raw_host", Class::Host, &B::github_raw_host),
      setting("github_site_host", Class::Host, &B::github_site_host),
      setting("github_asset_hosts", Class::Host, &B::github_asset_hosts),
      setting("java_api_host", Class::Host, &B::java_api_host),
      setting("java_fallback_path", Class::Host, &B::java_fallback_path),
      setting("uptime_host", Class::Host, &B::uptime_host),
      setting("avatar_host", Class::Host, &B::avatar_host),
      setting("local_ip_probe_primary", Class::Host, &B::local_ip_probe_primary),
      setting("local_ip_probe_secondary", Class::Host, &B::local_ip_probe_secondary),
      setting("route_probe_address", Class::Host, &B::route_probe_address),
      setting("launcher_access_token", Class::Pinned, &B::launcher_access_token),
      setting("content_keys", Class::Pinned, &B::content_keys),
      setting("release_keys", Class::Pinned, &B::release_keys),
      setting("whitelist_keys", Class::Pinned, &B::whitelist_keys),
      setting("telemetry_public_key", Class::Pinned, &B::telemetry_public_key),
      setting("builtin_jre_archive", Class::Pinned, &B::builtin_jre_archive),
      setting("builtin_jre_sha256", Class::Pinned, &B::builtin_jre_sha256),
      setting("extra_ca_file", Class::Plumbing, &B::extra_ca_file),
      setting("resolve", Class::Plumbing, &B::resolve),
      setting("connect_to", Class::Plumbing, &B::connect_to),
      setting("web_proxy", Class::Plumbing, &B::web_proxy),
      setting("web_certificate_file", Class::Plumbing, &B::web_certificate_file),
      setting("dev_server_port", Class::Plumbing, &B::dev_server_port),
      setting("transfer_stall_secs", Class::Pinned, &B::transfer_stall_secs),
  };
  return settings;
}

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// Every settings value ever installed stays alive, so references handed out stay valid, also
// to a detached task still running while the process exits (never destroyed).
std::deque<std::unique_ptr<BuildSettings>>& store() {
  static auto* s = new std::deque<std::unique_ptr<BuildSettings>>;
  return *s;
}

std::atomic<const BuildSettings*> current{nullptr};

// The mutex guards only the container. The returned set is read without a lock, which works
// because it is const from here on.
const BuildSettings* keep(BuildSettings value) {
  std::lock_guard guard(store_mutex());
  store().push_back(std::make_unique<BuildSettings>(std::move(value)));
  return store().back().get();
}

const BuildSettings* load_from_environment() {
  // The name is copied into a string because `getenv` needs a terminating null, which a
  // string_view does not promise. An unset variable and an empty one both select the built-in
  // values.
  const char* path = std::getenv(std::string(kSettingsFileVariable).c_str());
  std::string file = path ? path : "";
  auto loaded = load_build_settings(file, kReleaseBuild);
  if (loaded) return keep(std::move(*loaded));
  std::fprintf(stderr, "Tarvelin: settings file %s cannot be used: %s\n", file.c_str(), loaded.error().c_str());
  if (!kReleaseBuild) std::_Exit(78);
  return keep(BuildSettings{});
}

}  // namespace

// `base` is a private copy: when a later key fails, the fields already changed are dropped with it
// and the caller gets only the error.
Result<BuildSettings> apply_settings_overrides(BuildSettings base, std::string_view text, bool release) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  const json::Value& root = *parsed;
  json::Context cx(text, true);
  if (!root.is_object()) return fail(cx.invalid_type(root, "a map of settings"));
  std::vector<std::string_view> seen;
  for (const auto& member : root.members) {
    const Setting* match = nullptr;
    for (const auto& s : table()) {
      if (s.name == member.key) match = &s;
    }
    if (!match) return fail(cx.at(cat("unknown setting `", member.key, "`"), cx.after_key(member)));
    for (auto name : seen) {
      if (name == match->name) return fail(cx.at(cat("duplicate field `", member.key, "`"), cx.after_key(member)));
    }
    seen.push_back(match->name);
    // Host and Plumbing keys pass this check alike; only Pinned ones are refused. It comes before
    // decoding, so a pinned key is reported as fixed even when its value has the wrong type.
    if (release && match->kind == Class::Pinned) {
      return fail(cx.at(cat("setting `", member.key, "` is fixed in a release build"), cx.after_key(member)));
    }
    if (auto s = match->assign(member.value, base, cx); !s) return fail(s.error());
  }
  auto given = [&](std::string_view name) { return std::find(seen.begin(), seen.end(), name) != seen.end(); };
  if (given("gate_base") && !given("auth_host")) base.auth_host = std::string(authority_of(base.gate_base));
  return base;
}

// The result is a view into the argument and must not outlive it. For "[::1]:80" the bracket
// closes at index 4, so three characters from index 1 give "::1"; without a closing bracket,
// everything after the opening one is returned.
std::string_view host_name(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  auto colon = authority.rfind(':');
  // Only a single colon is taken as the start of a port. A bare "::1" has its first colon at 0 and
  // its last at 1, so it is returned whole.
  if (colon != std::string_view::npos && authority.find(':') == colon) return authority.substr(0, colon);
  return authority;
}

std::string_view authority_of(std::string_view address) {
  auto scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  auto end = address.find_first_of("/?#");
  if (end != std::string_view::npos) address = address.substr(0, end);
  auto at = address.rfind('@');
  if (at != std::string_view::npos) address.remove_prefix(at + 1);
  return address;
}

Result<BuildSettings> load_build_settings(std::string_view path, bool release) {
  if (path.empty()) return BuildSettings{};
  auto text = files::read_file(std::string(path));
  if (!text) return fail(text.error());
  return apply_settings_overrides(BuildSettings{}, *text, release);
}

const BuildSettings& build_settings() {
  static std::once_flag once;
  // Threads that arrive during the first load block here until it is done, so the pointer read
  // below is not null.
  std::call_once(once, [] {
    const BuildSettings* expected = nullptr;
    const BuildSettings* loaded = load_from_environment();
    // Stores only when the pointer is still null, so this load cannot displace a set that is
    // already installed.
    current.compare_exchange_strong(expected, loaded);
  });
  return *current.load();
}

void reload_build_settings_for_test() {
  // Uses up the one-time load first; otherwise a later first call to `build_settings` would read
  // the file once more.
  build_settings();
  current.store(load_from_environment());
}

// `previous_` is taken before the body swaps the pointer. Each scope restores the set it found, so
// nested scopes must end in reverse order of their creation.
ScopedBuildSettings::ScopedBuildSettings(BuildSettings replacement) : previous_(&build_settings()) {
  current.store(keep(std::move(replacement)));
}

ScopedBuildSettings::~ScopedBuildSettings() { current.store(previous_); }

}  // namespace tarvelin
