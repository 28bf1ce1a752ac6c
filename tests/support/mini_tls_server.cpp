/*
 * Runs a blocking TLS server with one acceptor thread and one thread per connection, and supplies
 * the certificates and client settings needed to reach it. A connection thread reads a request,
 * records it, calls the handler and writes the reply, then repeats until a read or write fails, a
 * reply cuts the connection or the server stops. Recorded requests and open descriptors are shared
 * between threads under one mutex, while an atomic flag and socket shutdowns end threads that
 * would otherwise block. Certificates must exist before a server is constructed, because the
 * constructor loads them.
 */
#include "support/mini_tls_server.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/http.hpp"

namespace tarvelin::test::mini {
namespace {

namespace fs = std::filesystem;

// Waits for the shell command to end, so the files one openssl step writes are there for the next;
// any non-zero status throws.
void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

fs::path fresh_dir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX inside the string itself, so the pattern holds the real folder
  // name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, hence the casts to unsigned char.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Sends everything or answers false once the connection fails. SSL_write takes an int length, so a
// piece is capped at 1 MiB and the view moves on by what was really written; empty data succeeds
// without a call.
bool write_all(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sleeps in short steps so a stopping server is not held up by a long delay.
bool pause(std::chrono::milliseconds d, const std::atomic<bool>& stopping) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping.load()) return false;
    // A 25 ms wait sleeps about 10, 10 and 5 ms, looking at the flag before each step.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
  }
  return !stopping.load();
}

}  // namespace

// Names match whatever their case, and the first of several equal headers wins.
std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// Needs an existing folder and the openssl command. The order matters: the CA comes first, then
// the server's key and request, then the CA signs that request with the extension file. Both
// certificates last two days.
TestPki TestPki::make(const fs::path& dir) {
  TestPki pki{dir, dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string d = dir.string();
  const std::string curve = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  {
    // The inner block closes the stream, so the extension file is complete on disk before openssl
    // reads it.
    std::ofstream ext(dir / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost";
    for (const char* host : kTestHosts) ext << ",DNS:" << host;
    ext << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  run_or_throw("openssl req -x509 -days 2" + curve + "-keyout " + d + "/ca.key -out " + d +
               "/ca.pem -subj '/CN=Tarvelin Test CA' -addext basicConstraints=critical,CA:TRUE "
               "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null");
  run_or_throw("openssl req" + curve + "-keyout " + d + "/server.key -out " + d +
               "/server.csr -subj '/CN=127.0.0.1' 2>/dev/null");
  run_or_throw("openssl x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
               "/ca.key -CAcreateserial -out " + d + "/server.pem -extfile " + d +
               "/server.ext 2>/dev/null");
  return pki;
}

namespace {
// Removes the PKI folder when the test process ends.
struct OwnedPki {
  TestPki pki;
  explicit OwnedPki(const char* stem) : pki(TestPki::make(fresh_dir(stem))) {}
  ~OwnedPki() {
    std::error_code ec;
    fs::remove_all(pki.dir, ec);
  }
};
}  // namespace

// The static is built on the first call and reused afterwards; if making it throws, the next call
// tries again.
const TestPki& TestPki::shared() {
  static const OwnedPki owned("tarvelin-pki");
  return owned.pki;
}

const TestPki& TestPki::stranger() {
  static const OwnedPki owned("tarvelin-pki-stranger");
  return owned.pki;
}

MiniTlsServer::MiniTlsServer(Handler handler, const TestPki& pki) : handler_(std::move(handler)) {
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, pki.server_pem.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, pki.server_key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load the test certificate");
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

MiniTlsServer::~MiniTlsServer() {
  // The flag is set before the shutdown, so the acceptor sees it when accept4 fails and returns.
  // Once it is joined, no new descriptor or worker can be added.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  {
    // Shutting the sockets down ends blocked reads and writes. The lock is released before the
    // joins because each worker takes it on its way out.
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string MiniTlsServer::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<Received> MiniTlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void MiniTlsServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Counting up before use makes the first connection number 1.
    std::size_t number = ++connections_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd, number] { serve(fd, number); });
  }
}

void MiniTlsServer::serve(int fd, std::size_t number) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  std::string buffer;
  bool open = SSL_accept(ssl) == 1;
  while (open && !stopping_) {
    // Read one request: the header block, then a body of Content-Length bytes.
    std::size_t end;
    char chunk[16384];
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) { open = false; break; }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!open) break;
    Received req;
    req.connection = number;
    std::string_view head(buffer.data(), end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    req.method = std::string(request_line.substr(0, sp1));
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so six characters from 4 give
    // "/a?b=1", later split into "/a" and "b=1".
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto next = head.find("\r\n", pos);
      // The last header has no line break left, since the head stops before the blank line.
      if (next == std::string_view::npos) next = head.size();
      std::string_view line = head.substr(pos, next - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      pos = next + 2;
    }
    // Only the consumed bytes go; whatever was read beyond them belongs to the body or to the next
    // request.
    buffer.erase(0, end + 4);
    std::size_t length = 0;
    if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
    while (buffer.size() < length) {
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) { open = false; break; }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (!open) break;
    req.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      // Recorded before the handler runs, and the lock is dropped first, so a handler may itself
      // call requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }

    // Runs on the connection's own thread, so handlers for different connections can overlap.
    Reply reply = handler_(req);
    if (reply.delay.count() > 0 && !pause(reply.delay, stopping_)) break;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      std::string(http::reason_phrase(reply.status).value_or("Whatever")) + "\r\n";
    // Taken from the full body even when the reply is cut after the headers, which leaves the
    // client waiting for bytes that never come.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!write_all(ssl, out)) break;
    if (reply.cut_after_headers) break;
    if (reply.trickle_bytes == 0) {
      if (!write_all(ssl, reply.body)) break;
      continue;
    }
    std::string_view rest = reply.body;
    bool sent = true;
    while (!rest.empty() && sent) {
      // A 10-byte body with trickle_bytes 4 goes out as 4, 4 and 2, with a pause after the first
      // two pieces only.
      auto piece = rest.substr(0, reply.trickle_bytes);
      sent = write_all(ssl, piece);
      rest.remove_prefix(piece.size());
      if (sent && !rest.empty()) sent = pause(reply.trickle_pause, stopping_);
    }
    if (!sent) break;
  }
  SSL_free(ssl);
  // Held until the descriptor is closed, so the destructor cannot shut down a number the system
  // has already given to another socket.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The kernel completes TCP connects up to the backlog by itself, so a client can connect but
  // gets no answer to its TLS hello.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

ScopedTransport::ScopedTransport(const fs::path& ca_file, std::vector<std::string> resolve) {
  file_ = fresh_dir("tarvelin-transport") / "settings.json";
  nlohmann::json doc = {{"extra_ca_file", ca_file.string()}, {"resolve", resolve}};
  // The temporary stream closes at the end of this statement, so the file is whole before the
  // environment names it.
  std::ofstream(file_) << doc.dump();
  // Copied into a string before setenv, which may invalidate the pointer getenv gave. Nested
  // instances must end in reverse order to restore the right value.
  if (const char* old = std::getenv("TARVELIN_SETTINGS_FILE")) previous_ = old;
  setenv("TARVELIN_SETTINGS_FILE", file_.c_str(), 1);
}

ScopedTransport::~ScopedTransport() {
  // A variable that was unset before is removed again, not left empty.
  if (previous_) setenv("TARVELIN_SETTINGS_FILE", previous_->c_str(), 1);
  else unsetenv("TARVELIN_SETTINGS_FILE");
  std::error_code ec;
  fs::remove_all(file_.parent_path(), ec);
}

}  // namespace tarvelin::test::mini
