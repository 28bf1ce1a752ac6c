/*
 * Resolves the game server's host to IPv4 addresses and counts the connections to them, with
 * failures turned into an empty list or nullopt. The addresses from resolve_server_addresses are
 * meant to be passed on to probe_session with the same port.
 */
#include "minecraft/session_probe.hpp"

#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/name_resolver.hpp"
#include "platform/tcp_table.hpp"

namespace tarvelin::minecraft {
namespace {

constexpr std::string_view kTarget = "Tarvelin::minecraft::session_probe";

}  // namespace

std::vector<platform::Ipv4Address> resolve_server_addresses(std::string_view host, std::uint16_t port) {
  auto resolved = platform::resolve_stream_addresses(host, port);
  if (!resolved) {
    log::warn(kTarget, cat("[Gate] Не удалось разрешить адрес сервера ", host, ": ", resolved.error()));
    return {};
  }
  std::vector<platform::Ipv4Address> addresses;
  for (const auto& address : *resolved) {
    if (const auto* v4 = std::get_if<platform::Ipv4Address>(&address)) addresses.push_back(*v4);
  }
  return addresses;
}

std::optional<SessionProbe> probe_session(std::uint32_t game_pid, std::span<const platform::Ipv4Address> addresses,
                                          std::uint16_t port) {
  auto counts = platform::count_peer_connections(game_pid, addresses, port);
  // An unreadable table stays distinct from a probe that found no connection, which is a
  // SessionProbe with its own values.
  if (!counts) return std::nullopt;
  return SessionProbe{counts->owner_connected, counts->others};
}

}  // namespace tarvelin::minecraft
