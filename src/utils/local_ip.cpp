#include "utils/local_ip.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/build_settings.hpp"

namespace tarvelin::utils {
namespace {

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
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

std::optional<std::string> local_ip_towards(std::string_view target, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  if (::inet_pton(AF_INET, std::string(target).c_str(), &peer.sin_addr) != 1) return std::nullopt;

  Socket sock;
  if (sock.fd() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) return std::nullopt;

  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) {
    return std::nullopt;
  }
  const std::uint32_t address = ntohl(local.sin_addr.s_addr);
  if (address == INADDR_ANY || (address >> 24) == 127) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> detect_local_ip() {
  const BuildSettings& settings = build_settings();
  for (const std::string* target : {&settings.local_ip_probe_primary, &settings.local_ip_probe_secondary}) {
    if (auto found = local_ip_towards(*target, 80)) return found;
  }
  return std::nullopt;
}

}  // namespace tarvelin::utils
