#pragma once
// Which local address the system would send from to reach an address, found with a UDP
// socket that is bound and connected but never sends anything (a UDP connect only picks a
// route). Blocking calls that return at once; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::platform {

enum class AddressFamily { Ipv4, Ipv6 };

struct LocalAddress {
  AddressFamily family = AddressFamily::Ipv4;
  std::string text;  // numeric form, "192.168.1.20"
};

// Binds a UDP socket to 0.0.0.0 port 0, connects it to `ipv4_address`:`port` and reads the
// local address the system chose. Nothing when the address is not a numeric IPv4 address or
// any step fails.
std::optional<LocalAddress> ipv4_route_local_address(std::string_view ipv4_address, std::uint16_t port);

// The value of a numeric IPv4 address ("192.168.1.20" → 0xC0A80114), first byte highest;
// nothing for any other text.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

}  // namespace tarvelin::platform
