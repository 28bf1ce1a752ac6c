/*
 * Runs small loopback servers whose port is bound in the constructor, so it is known as soon as
 * the object exists. The two that listen share one shape: bind, listen, make a pipe, then start a
 * thread that polls both the socket and the pipe. A byte written to the pipe by the destructor
 * ends that loop, and the join must come before the descriptors are closed because the thread
 * still uses them. Connections are handled one after another on that thread, so a slow TLS client
 * delays the next.
 */
#include "support/fault_listeners.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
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
  // The address is read back because the port chosen for the 0 above is known only after bind.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Listens on the bound socket and makes the pipe that stops the accept loop.
void start_listening(int fd, int (&wake)[2]) {
  if (listen(fd, 64) != 0) throw std::runtime_error("listen: " + std::to_string(errno));
  if (pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::to_string(errno));
}

// Hands each accepted connection to `on_connection` until a byte arrives on `wake_fd`.
void accept_until_woken(int listen_fd, int wake_fd, const std::function<void(int)>& on_connection) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The pipe is looked at first, so when a stop and a new connection arrive together the loop
    // ends without accepting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int conn = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) on_connection(conn);
  }
}

}  // namespace

RefusedPort::RefusedPort() { port_ = bind_loopback(fd_); }

RefusedPort::~RefusedPort() {
  if (fd_ >= 0) close(fd_);
}

SilentListener::SilentListener() {
  port_ = bind_loopback(fd_);
  start_listening(fd_, wake_);
  // Started last, since run() reads the descriptors set just above.
  thread_ = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  thread_.join();
  // The thread fills held_ without a lock, so it may be read here only after the join.
  for (int fd : held_) close(fd);
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void SilentListener::run() {
  accept_until_woken(fd_, wake_[0], [this](int conn) {
    held_.push_back(conn);
    accepted_.fetch_add(1);
  });
}

RawTlsCapture::RawTlsCapture(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
                             std::string response)
    : response_(std::move(response)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("RawTlsCapture: certificate or key not usable");
  ctx_ = ctx;
  port_ = bind_loopback(fd_);
  start_listening(fd_, wake_);
  thread_ = std::thread([this] { run(); });
}

RawTlsCapture::~RawTlsCapture() {
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  thread_.join();
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<std::string> RawTlsCapture::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RawTlsCapture::run() {
  accept_until_woken(fd_, wake_[0], [this](int conn) {
    serve(conn);
    close(conn);
  });
}

// Reads one request (its head, then Content-Length bytes of body), keeps it and answers.
void RawTlsCapture::serve(int conn) {
  timeval limit{5, 0};  // a client that stops talking cannot hold the port
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, conn);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    std::size_t wanted = std::string::npos;
    char buffer[16384];
    while (wanted == std::string::npos || request.size() < wanted) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      // A close, an error or the receive time-out ends the reading, and whatever has arrived by
      // then is still recorded and answered.
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      const auto end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        // The last header's line end is also the start of the blank line, so each search finds a
        // match at or before `end` and the final step moves past it.
        for (std::size_t line = 0; line < end;) {
          const auto next = request.find("\r\n", line);
          const std::string header = request.substr(line, next - line);
          if (strncasecmp(header.c_str(), "content-length:", 15) == 0) length = std::strtoull(header.c_str() + 15, nullptr, 10);
          line = next + 2;
        }
        // A head whose blank line begins at offset 120, with a length of 30, gives 120 + 4 + 30 =
        // 154 bytes in all.
        wanted = end + 4 + length;
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Stored before the answer goes out, so a client holding the response can already find its
      // request in requests().
      requests_.push_back(request);
    }
    SSL_write(ssl, response_.data(), static_cast<int>(response_.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

}  // namespace tarvelin::test
