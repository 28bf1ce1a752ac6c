#pragma once
// A real web server on loopback for the download benchmarks: Debian's nginx (`nginx-light`)
// serving one folder over TLS (the test CA's server certificate, which names 127.0.0.1) with
// HTTP/2 on, in a temporary prefix of its own. The constructor returns once the server
// accepts connections; the destructor stops it gracefully, waits for it and removes the
// prefix (the served folder belongs to the caller).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "support/child_process.hpp"

namespace tarvelin::bench {

class NginxServer {
 public:
  NginxServer(const std::filesystem::path& root, const std::filesystem::path& cert, const std::filesystem::path& key) {
    std::string dir = (std::filesystem::temp_directory_path() / "tarvelin-nginx-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
    prefix_ = dir;
    // A port that was free a moment ago; a clash shows as a server that never listens.
    for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
      port_ = free_port();
      write_config(root, cert, key);
      auto child = std::make_unique<test::ChildProcess>(test::ChildOptions{
          {"/usr/sbin/nginx", "-p", prefix_.string(), "-c", (prefix_ / "nginx.conf").string(), "-e",
           (prefix_ / "error.log").string()},
          {},
          {}});
      if (wait_until_listening(*child)) child_ = std::move(child);
    }
    if (!child_) {
      std::error_code ec;
      std::filesystem::remove_all(prefix_, ec);
      throw std::runtime_error("nginx did not start");
    }
  }

  ~NginxServer() {
    ::kill(child_->pid(), SIGQUIT);  // graceful: the workers finish and leave with the master
    if (!child_->wait(std::chrono::seconds(20))) child_->kill();
    child_.reset();
    std::error_code ec;
    std::filesystem::remove_all(prefix_, ec);
  }
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:{port}" followed by `path` (which starts with "/").
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
  }

  bool accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
  }

  // Until the server accepts, or it has ended (a bad start), or 30 s have passed.
  bool wait_until_listening(test::ChildProcess& child) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts()) return true;
      if (child.wait(std::chrono::milliseconds(20))) return false;
    }
    child.kill();
    return false;
  }

  void write_config(const std::filesystem::path& root, const std::filesystem::path& cert,
                    const std::filesystem::path& key) const {
    const std::string p = prefix_.string();
    std::ofstream conf(prefix_ / "nginx.conf");
    conf << "daemon off;\nworker_processes 4;\npid " << p << "/nginx.pid;\n";
    // A root master would hand the workers to "nobody", who cannot read a private temporary home.
    if (::geteuid() == 0) conf << "user root;\n";
    conf << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
         << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/proxy;\n"
         << "  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p << "/uwsgi;\n"
         << "  scgi_temp_path " << p << "/scgi;\n"
         << "  types { application/octet-stream jar bin; }\n  default_type application/octet-stream;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n"
         << "    ssl_certificate " << cert.string() << ";\n    ssl_certificate_key " << key.string() << ";\n"
         << "    ssl_protocols TLSv1.2 TLSv1.3;\n    keepalive_requests 100000;\n"
         << "    root " << root.string() << ";\n  }\n}\n";
  }

  std::filesystem::path prefix_;
  int port_ = 0;
  std::unique_ptr<test::ChildProcess> child_;
};

}  // namespace tarvelin::bench
