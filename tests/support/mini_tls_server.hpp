#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for the HTTP client's own tests: a test CA and a
// server certificate made at test time, a handler per request, keep-alive connections,
// and the faults a client must survive (late answers, trickled bodies, cut connections).
// Plus a listener that never accepts, for connect time-outs.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvelin::test::mini {

// A CA and a server certificate (EC P-256) for 127.0.0.1, localhost and the names below.
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_pem;
  std::filesystem::path server_pem;
  std::filesystem::path server_key;

  // Made once per process in a temporary folder.
  static const TestPki& shared();
  // A second, unrelated CA and server certificate (a peer nobody trusts).
  static const TestPki& stranger();
  static TestPki make(const std::filesystem::path& dir);
};

// Host names the server certificate also covers (tests pin them to 127.0.0.1).
inline constexpr const char* kTestHosts[] = {"a.mirror.test", "b.mirror.test", "c.mirror.test"};

struct Received {
  std::string method;
  std::string target;  // path with query
  std::string path;
  std::string query;   // after "?", without it
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t connection = 0;  // which accepted connection carried it, counted from 1

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // before anything is sent
  // Trickle: the body goes out `trickle_bytes` at a time with a pause between pieces.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  bool cut_after_headers = false;  // announce the body's length, then close
};

class MiniTlsServer {
 public:
  using Handler = std::function<Reply(const Received&)>;
  explicit MiniTlsServer(Handler handler, const TestPki& pki = TestPki::shared());
  ~MiniTlsServer();
  MiniTlsServer(const MiniTlsServer&) = delete;
  MiniTlsServer& operator=(const MiniTlsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`, or the given host instead of the address.
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  std::vector<Received> requests() const;
  std::size_t connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd, std::size_t number);

  Handler handler_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Received> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A TCP listener on 127.0.0.1 that never accepts: connections hang in the handshake.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Points the HTTP clients' transport settings (extra CA, host pins) at a settings file for
// as long as it lives.
class ScopedTransport {
 public:
  ScopedTransport(const std::filesystem::path& ca_file, std::vector<std::string> resolve = {});
  ~ScopedTransport();
  ScopedTransport(const ScopedTransport&) = delete;
  ScopedTransport& operator=(const ScopedTransport&) = delete;

 private:
  std::filesystem::path file_;
  std::optional<std::string> previous_;
};

}  // namespace tarvelin::test::mini
