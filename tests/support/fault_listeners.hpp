#pragma once
// Two plain TCP ports on 127.0.0.1 that misbehave below HTTP, for connection faults.
#include <atomic>
#include <mutex>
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

}  // namespace tarvelin::test
