/*
 * Finds the local address the kernel would use towards an IPv4 destination, by connecting a UDP
 * socket and reading back its own end, and turns IPv4 text into a number. A step that fails
 * answers nothing, and the socket is closed on every way out.
 */
#include "platform/udp_route.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace tarvelin::platform {
namespace {

// Owns one descriptor; copying is deleted because two owners would close the same number twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<LocalAddress> ipv4_route_local_address(std::string_view ipv4_address, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  // inet_pton reads up to a terminating NUL, which a string_view need not have.
  std::string address(ipv4_address);
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) return std::nullopt;

  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  // On a datagram socket this sends no packet: it fixes the peer, and the kernel picks a route and
  // fills in the wildcard local address.
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return std::nullopt;

  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  std::array<char, INET6_ADDRSTRLEN> buffer{};
  if (local.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, buffer.data(), buffer.size())) return std::nullopt;
    return LocalAddress{AddressFamily::Ipv4, buffer.data()};
  }
  if (local.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    if (!::inet_ntop(AF_INET6, &v6->sin6_addr, buffer.data(), buffer.size())) return std::nullopt;
    return LocalAddress{AddressFamily::Ipv6, buffer.data()};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  in_addr parsed{};
  const std::string copy(text);
  if (::inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

}  // namespace tarvelin::platform
