#pragma once
// Established TCP connections to one remote endpoint, told apart by the process that owns
// them, read from the system's TCP connection table.
//
// Only IPv4 peers count: plain IPv4 sockets and the IPv4-mapped peers (::ffff:a.b.c.d) of
// dual-stack IPv6 sockets, which is how a Java process's connections usually look. A socket
// is the owner's when the owner process itself holds a descriptor for it; sockets of its
// child processes and of every other process count as other. The tables are read once per
// call, and only the owner's descriptor list is read (never every process's). Any thread;
// nothing is kept between calls.
//
// Linux: /proc/net/tcp and /proc/net/tcp6 (state 01 is established), owners by socket
// inode from /proc/<owner>/fd. A system without IPv6 has no tcp6 table, which counts as an
// empty one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/ip_address.hpp"

namespace tarvelin::platform {

struct PeerConnections {
  bool owner_connected = false;  // the owner holds at least one such connection
  std::uint32_t others = 0;      // connections held by anyone else, saturating
};

// Counts the established connections whose remote end is one of `remotes` on `remote_port`.
// Nothing when the owner's descriptor list cannot be read (the process has ended, or it is
// not ours to look at) or when the IPv4 table cannot be read: then nothing is known, and the
// owner's own connections are never reported as someone else's.
std::optional<PeerConnections> count_peer_connections(std::uint32_t owner_pid, std::span<const Ipv4Address> remotes,
                                                      std::uint16_t remote_port);

// The same over a folder laid out like /proc ("net/tcp", "net/tcp6", "<pid>/fd"), for tests.
std::optional<PeerConnections> count_peer_connections_in(const std::filesystem::path& proc_root,
                                                         std::uint32_t owner_pid,
                                                         std::span<const Ipv4Address> remotes,
                                                         std::uint16_t remote_port);

}  // namespace tarvelin::platform
