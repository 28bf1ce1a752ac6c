#pragma once
// The Content-Security-Policy texts of the page and the rewrite that adds nonces and hashes.
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::page {

// The hosts that appear in connect-src, as origins ("https://host"), and the page's
// development server on this machine, which only the development policy names.
struct PolicyHosts {
  std::string raw_content;  // GitHub's raw-content host
  std::string download;     // the maker's download host
  std::string dev_server = "http://localhost:14320";
  std::string dev_socket = "ws://localhost:14320";
};

// The shell's call channel as the policy names it.
inline constexpr std::string_view kIpcScheme = "ipc:";
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// The policy shipped builds use (eleven directives joined by "; ").
std::string release_policy(const PolicyHosts& hosts);
// The policy of builds that load the page from the local development server.
std::string development_policy(const PolicyHosts& hosts);

// The hosts of this build's settings.
PolicyHosts default_policy_hosts();

// Adds `style_nonces` to style-src and `script_nonces` then `script_hashes` to script-src
// (adding 'self' first to a directive that receives something and lacks it; a missing
// directive is appended). Directives without anything to receive stay as they are.
std::string with_sources(std::string_view policy, const std::vector<std::string>& style_nonces,
                         const std::vector<std::string>& script_nonces,
                         const std::vector<std::string_view>& script_hashes);

}  // namespace tarvelin::page
