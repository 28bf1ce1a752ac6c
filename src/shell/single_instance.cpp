/*
 * Decides whether this process is the first launcher or a later one, and carries a later one's
 * start data to the first. A start tries connect before bind: success means somebody listens, so
 * it sends one line of JSON and waits for a reply byte; otherwise it binds and listens on the same
 * name. The first launcher's event loop then calls accept_hand_over for a waiting connection,
 * which parses that line and replies. The sockets are non-blocking, so waiting is left to wait_for
 * and its time limit.
 */
#include "shell/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"

namespace tarvelin::shell {
namespace {

// Bounds what accept_hand_over gathers from one peer. It is checked before each read, so at most
// 262143 + 4096 = 266239 bytes are held.
constexpr std::size_t kMaxMessage = 256 * 1024;
constexpr int kIoTimeoutMs = 2000;

socklen_t make_address(std::string_view name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), n);  // sun_path[0] == 0: abstract name
  // An abstract name is exactly the bytes this length covers, with no terminator, so the zeros
  // after the name must not be counted: a 40-byte name gives 2 + 1 + 40 = 43.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// Empty when the kernel gives no credentials. An empty optional compares unequal to getuid(), so
// both callers then refuse the peer.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// True also when poll reports only an error or a hang-up; a send or recv that follows then tells
// which. A signal restarts the wait with the full time.
bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = poll(&p, 1, kIoTimeoutMs);
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that could end
    // the process. A partial send is normal on a non-blocking socket; the rest goes out in the
    // next round.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string instance_socket_name(std::string_view identifier, uid_t uid, std::string_view runtime_dir) {
  // Abstract names are shared by every user of the network namespace, so the user and the
  // session's runtime folder are part of the name (and the peer's credentials are checked).
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : runtime_dir) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // Without a runtime folder the last part is "0", not the hash of an empty text: identifier "app"
  // and uid 1000 give "app.instance.1000.0".
  return cat(identifier, ".instance.", uid, ".", runtime_dir.empty() ? std::string("0") : std::string(hex));
}

InstanceCheck check_single_instance(std::string_view identifier, const HandOver& mine) {
  InstanceCheck result;
  sockaddr_un address;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const socklen_t length =
      make_address(instance_socket_name(identifier, getuid(), runtime_dir ? runtime_dir : ""), address);

  // A launcher that starts at the same moment may take the name between our two tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (client < 0) {
      result.warning = cat("socket: ", std::strerror(errno));
      return result;
    }
    int rc = connect(client, reinterpret_cast<sockaddr*>(&address), length);
    if (rc != 0 && errno == EINPROGRESS) rc = wait_for(client, POLLOUT) ? 0 : -1;
    if (rc == 0) {
      if (peer_uid(client) != getuid()) {
        close(client);
        result.warning = "the single-instance name is held by another user";
        return result;
      }
      nlohmann::json message = {{"args", mine.args}, {"cwd", mine.cwd}};
      // JSON escapes line breaks inside strings, so the one raw newline is the end mark
      // accept_hand_over looks for. The replace handler turns bytes that are not UTF-8, which
      // Linux arguments and paths may hold, into U+FFFD; the default handler would throw.
      std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      bool sent = send_all(client, text);
      char ack = 0;
      if (sent && wait_for(client, POLLIN)) (void)!recv(client, &ack, 1, 0);
      close(client);
      result.handed_over = true;
      return result;
    }
    close(client);

    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server < 0) {
      result.warning = cat("socket: ", std::strerror(errno));
      return result;
    }
    if (bind(server, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(server, 8) == 0) {
      result.listen_fd = server;
      return result;
    }
    // Kept before close, which may change errno.
    const int bind_error = errno;
    close(server);
    // A taken name is the one failure that goes round to connect again, since whoever took it may
    // be listening by then.
    if (bind_error != EADDRINUSE) {
      result.warning = cat("bind: ", std::strerror(bind_error));
      return result;
    }
  }
  result.warning = "the single-instance name is taken but does not answer";
  return result;
}

std::optional<HandOver> accept_hand_over(int listen_fd) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return std::nullopt;
  if (peer_uid(fd) != getuid()) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  // A stream socket may deliver the line in pieces, so reads are joined until the newline shows
  // up. End of stream, a time-out or the size bound also stops the loop, and text without a
  // newline is dropped below.
  while (text.size() < kMaxMessage && text.find('\n') == std::string::npos) {
    if (!wait_for(fd, POLLIN)) break;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::optional<HandOver> out;
  auto newline = text.find('\n');
  if (newline != std::string::npos) {
    // With exceptions off, malformed text gives a discarded value, for which is_object() is false,
    // so the result stays empty.
    auto message = nlohmann::json::parse(text.substr(0, newline), nullptr, false);
    if (message.is_object() && message.contains("args") && message["args"].is_array() &&
        message.contains("cwd") && message["cwd"].is_string()) {
      HandOver h;
      for (const auto& a : message["args"]) {
        // An element that is not a string is passed over; the rest of the list is kept.
        if (a.is_string()) h.args.push_back(a.get<std::string>());
      }
      h.cwd = message["cwd"].get<std::string>();
      out = std::move(h);
      (void)!send(fd, "1", 1, MSG_NOSIGNAL);
    }
  }
  close(fd);
  return out;
}

}  // namespace tarvelin::shell
