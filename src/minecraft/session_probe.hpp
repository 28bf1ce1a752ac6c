#pragma once
// The heartbeat's watch on the game's connection: which addresses the game server has, and
// who on this machine is connected to it.
//
// The watch target comes from the permission reply and is resolved once per launch; the
// probe then reads the system's TCP table once per heartbeat cycle. Blocking; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "minecraft/gate.hpp"
#include "platform/ip_address.hpp"

namespace tarvelin::minecraft {

// The IPv4 addresses of `host` in the resolver's order, repeats included; IPv6 answers are
// dropped. A failed lookup logs one WARN line and answers none. Never fails.
std::vector<platform::Ipv4Address> resolve_server_addresses(std::string_view host, std::uint16_t port);

// Whether the game process itself holds an established connection to one of `addresses` on
// `port`, and how many such connections other processes hold (the game's children
// included). Nothing when the table or the game's descriptors cannot be read this time.
std::optional<SessionProbe> probe_session(std::uint32_t game_pid, std::span<const platform::Ipv4Address> addresses,
                                          std::uint16_t port);

}  // namespace tarvelin::minecraft
