/*
 * Routes the web view through a local proxy in non-release builds and admits one certificate for
 * chosen hosts. apply_test_network passes its gates in order (build kind, a proxy named, a
 * loopback address), sets the proxy on the data manager and only then runs the certificate step,
 * so a refused proxy also leaves the certificate checks as they were.
 */
#include "shell/test_network.hpp"

#include <string>

#include "core/log.hpp"
#include "core/strings.hpp"

namespace tarvelin::shell {
namespace {

constexpr std::string_view kTarget = "Tarvelin::shell";

// GLib parses numeric addresses here without a name lookup, so "localhost" is refused. A text that
// equals its own host part carries no port and is refused too.
bool is_loopback_authority(std::string_view authority) {
  const std::string host(host_name(authority));
  GInetAddress* address = g_inet_address_new_from_string(host.c_str());
  const bool loopback = address && g_inet_address_get_is_loopback(address);
  if (address) g_object_unref(address);
  return loopback && host_name(authority) != authority;
}

void accept_certificate_for_mapped_hosts(WebKitWebContext* web, const BuildSettings& settings) {
  if (settings.web_certificate_file.empty()) return;
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(settings.web_certificate_file.c_str(), &error);
  if (!certificate) {
    log::warn(kTarget, cat("web view certificate ", settings.web_certificate_file, " not read: ",
                           error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  for (const auto& entry : settings.connect_to) {
    // The host is what stands before the first colon: "a.example:443" gives "a.example". An entry
    // without a colon is taken whole, since find then gives npos.
    const std::string host = entry.substr(0, entry.find(':'));
    if (!host.empty()) webkit_web_context_allow_tls_certificate_for_host(web, certificate, host.c_str());
  }
  g_object_unref(certificate);
}

}  // namespace

void apply_test_network(WebKitWebsiteDataManager* data, WebKitWebContext* web, const BuildSettings& settings) {
  if constexpr (kReleaseBuild) return;
  if (settings.web_proxy.empty()) return;
  if (!is_loopback_authority(settings.web_proxy)) {
    log::warn(kTarget, cat("web view proxy ", settings.web_proxy, " is not a loopback address and port: not used"));
    return;
  }
  const std::string proxy = cat("http://", settings.web_proxy);
  WebKitNetworkProxySettings* proxy_settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy_settings);
  webkit_network_proxy_settings_free(proxy_settings);
  accept_certificate_for_mapped_hosts(web, settings);
  log::info(kTarget, cat("web view traffic goes through ", settings.web_proxy));
}

}  // namespace tarvelin::shell
