/*
 * Asks the system which local IPv4 address it would use towards each configured probe address, and
 * returns the first one that passes the checks.
 */
#include "utils/local_ip.hpp"

#include "core/build_settings.hpp"
#include "platform/udp_route.hpp"

namespace tarvelin::utils {

std::optional<std::string> local_ip_towards(std::string_view target, std::uint16_t port) {
  auto local = platform::ipv4_route_local_address(target, port);
  if (!local || local->family != platform::AddressFamily::Ipv4) return std::nullopt;
  const auto address = platform::parse_ipv4(local->text);
  if (!address) return std::nullopt;
  // The unspecified address or a loopback one tells nothing about the machine's network.
  const std::uint32_t value = *address;
  if (value == 0 || (value >> 24) == 127) return std::nullopt;
  return local->text;
}

std::optional<std::string> detect_local_ip() {
  const BuildSettings& settings = build_settings();
  for (const std::string* target : {&settings.local_ip_probe_primary, &settings.local_ip_probe_secondary}) {
    if (auto found = local_ip_towards(*target, 80)) return found;
  }
  return std::nullopt;
}

}  // namespace tarvelin::utils
