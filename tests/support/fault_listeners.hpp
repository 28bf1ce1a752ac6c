#pragma once
// Ports on 127.0.0.1 below the service double's HTTP layer: two plain TCP ports that
// misbehave, for connection faults, and a TLS port that keeps each request's raw bytes.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::test {

// A port that refuses every connection: the socket is bound (so no one else gets the port
// while this object lives) but never listens, which makes the kernel answer each connection
// attempt with a reset, i.e. ECONNREFUSED.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port that accepts every connection and then never reads or writes a byte, holding the
// connection open until the object goes away: a TLS handshake over it never completes, so
// clients see their connect or total time-out.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void run();
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// An HTTPS port that answers every request with one fixed response text and keeps the raw
// request (head and body) as it arrived, for the few checks the double's own parser cannot
// make: it drops a header line whose value is empty, for instance. Serves one connection at
// a time with HTTP/1.1 and closes it after the answer. The certificate and key are the
// double's (`svc.folder() / "server.pem"` and `"server.key"`).
class RawTlsCapture {
 public:
  RawTlsCapture(const std::filesystem::path& cert_file, const std::filesystem::path& key_file, std::string response);
  ~RawTlsCapture();
  RawTlsCapture(const RawTlsCapture&) = delete;
  RawTlsCapture& operator=(const RawTlsCapture&) = delete;
  int port() const { return port_; }
  // Every request received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void run();
  void serve(int conn);
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::string response_;
  void* ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tarvelin::test
