#pragma once
// Internet addresses as their raw bytes in network byte order ({127, 0, 0, 1}).
#include <array>
#include <cstdint>
#include <variant>

namespace tarvelin::platform {

using Ipv4Address = std::array<std::uint8_t, 4>;
using Ipv6Address = std::array<std::uint8_t, 16>;
using IpAddress = std::variant<Ipv4Address, Ipv6Address>;

}  // namespace tarvelin::platform
