#include "support/fault_listeners.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace tarvelin::test {
namespace {

// A TCP socket bound to 127.0.0.1 on a port the kernel picks; returns the port.
int bind_loopback(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::to_string(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("bind: " + std::to_string(errno));
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

RefusedPort::RefusedPort() { port_ = bind_loopback(fd_); }

RefusedPort::~RefusedPort() {
  if (fd_ >= 0) close(fd_);
}

SilentListener::SilentListener() {
  port_ = bind_loopback(fd_);
  if (listen(fd_, 64) != 0) throw std::runtime_error("listen: " + std::to_string(errno));
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::to_string(errno));
  thread_ = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  thread_.join();
  for (int fd : held_) close(fd);
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void SilentListener::run() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) {
        held_.push_back(conn);
        accepted_.fetch_add(1);
      }
    }
  }
}

}  // namespace tarvelin::test
