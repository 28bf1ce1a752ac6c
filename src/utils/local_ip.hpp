#pragma once
// The local IPv4 address through which this computer reaches the internet, as the telemetry
// lines carry it. Found by connecting a UDP socket to a public resolver's address on port 80
// (the two addresses are build settings, tried in order): a UDP connect only picks the route,
// so nothing is sent. Loopback and unspecified answers do not count. Nothing is logged or
// kept between calls; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::utils {

// The address of the route to `target` (an IPv4 address in dotted form) on `port`, or none on
// any failure or a loopback or unspecified address.
std::optional<std::string> local_ip_towards(std::string_view target, std::uint16_t port);

// Tries the two probe addresses on port 80; none when neither gives an address (callers write
// "0.0.0.0" then).
std::optional<std::string> detect_local_ip();

}  // namespace tarvelin::utils
