/*
 * Runs an HTTP CONNECT proxy as coroutines on one io_context, driven by one background thread. The
 * constructor fills the table and starts listening before that thread exists, so the table and the
 * port are read later without a lock; the list of answers grows while tests read it, and the mutex
 * guards it. Each accepted socket gets its own coroutine, which reads the request head, looks up
 * the target, dials the mapped endpoint and copies bytes until both directions have ended.
 */
#include "support/connect_forwarder.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace tarvelin::test {
namespace {

using asio::ip::tcp;
// Makes co_await hand back the error code as the first tuple element instead of throwing, so a
// peer that hangs up is an ordinary branch in the coroutines below.
constexpr auto nothrow = asio::experimental::as_tuple(asio::use_awaitable);

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto end = text.find(separator, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// One entry of the table: "host:port" as a CONNECT names it, and where it goes (nothing when
// the entry names an address that is not loopback: such a target is refused like an unmapped one).
struct Mapping {
  std::string target;
  std::optional<tcp::endpoint> to;
};

std::optional<Mapping> read_entry(std::string_view entry) {
  const auto parts = split(entry, ':');
  if (parts.size() != 4) return std::nullopt;
  for (auto part : parts) {
    if (part.empty()) return std::nullopt;
  }
  unsigned short port = 0;
  const auto tail = parts[3].data() + parts[3].size();
  // The whole field must be digits: "443x" stops short of the tail. A number too large, such as
  // 70000, is consumed but leaves port at 0, so it is dropped as well.
  if (std::from_chars(parts[3].data(), tail, port).ptr != tail || port == 0) return std::nullopt;
  Mapping m{lower_ascii(parts[0]) + ":" + std::string(parts[1]), std::nullopt};
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(parts[2]), ec);
  if (!ec && address.is_loopback()) m.to = tcp::endpoint(address, port);
  return m;
}

}  // namespace

struct ConnectForwarder::State {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<Mapping> table;
  mutable std::mutex mutex;
  std::vector<Answer> answers;
  int port = 0;
  std::thread thread;

  void note(std::string target, int status) {
    std::lock_guard guard(mutex);
    answers.push_back({std::move(target), status});
  }
};

namespace {

using State = ConnectForwarder::State;

asio::awaitable<void> answer(tcp::socket& client, std::string_view status_line) {
  const std::string text = std::string("HTTP/1.1 ") + std::string(status_line) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)co_await asio::async_write(client, asio::buffer(text), nothrow);
}

// Copies one direction until it ends, then ends the other side's sending half, so each peer
// sees the close its counterpart made.
asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), nothrow);
    // A peer's normal end of stream arrives as an error too, so it also leads to the shutdown
    // below.
    if (read_error) break;
    auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), nothrow);
    if (write_error) break;
  }
  std::error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve(State& s, tcp::socket client) {
  std::string head;
  auto [read_error, head_size] =
      co_await asio::async_read_until(client, asio::dynamic_buffer(head, 16384), "\r\n\r\n", nothrow);
  // A head that outgrows the 16384 bytes fails the read too; the connection then closes with no
  // reply and nothing noted.
  if (read_error) co_return;
  const std::string_view line(head.data(), head.find("\r\n"));
  const auto words = split(line, ' ');
  if (words.size() != 3 || words[0] != "CONNECT") {
    // Noted before the reply goes out, so a client that has its answer already finds it in
    // answers().
    s.note(std::string(line), 403);
    co_await answer(client, "403 Forbidden");
    co_return;
  }
  const std::string target = lower_ascii(words[1]);
  const Mapping* mapping = nullptr;
  for (const auto& m : s.table) {
    // No break: when several entries name the same target, the last one wins.
    if (m.target == target) mapping = &m;
  }
  if (!mapping || !mapping->to) {
    s.note(target, 403);
    co_await answer(client, "403 Forbidden");
    co_return;
  }
  tcp::socket upstream(s.io);
  auto [connect_error] = co_await upstream.async_connect(*mapping->to, nothrow);
  if (connect_error) {
    s.note(target, 502);
    co_await answer(client, "502 Bad Gateway");
    co_return;
  }
  s.note(target, 200);
  constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
  auto [reply_error, replied] = co_await asio::async_write(client, asio::buffer(established), nothrow);
  if (reply_error) co_return;
  // Bytes the client sent after its request already belong to the tunnel.
  if (head.size() > head_size) {
    // The read may go past the blank line: with a 100-byte head and 140 bytes in the buffer, the
    // last 40 go upstream before the pumps start, which keeps the byte order.
    auto [early_error, sent] =
        co_await asio::async_write(upstream, asio::buffer(head.data() + head_size, head.size() - head_size), nothrow);
    if (early_error) co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  // Waits for both directions, as one side may stop sending while it still receives; the sockets
  // live in this frame until then.
  co_await (pump(client, upstream) && pump(upstream, client));
}

asio::awaitable<void> accept_all(State& s) {
  for (;;) {
    auto [error, socket] = co_await s.acceptor.async_accept(nothrow);
    if (error == asio::error::operation_aborted || !s.acceptor.is_open()) co_return;
    if (error) continue;
    asio::co_spawn(s.io, serve(s, std::move(socket)), asio::detached);
  }
}

}  // namespace

ConnectForwarder::ConnectForwarder(const std::vector<std::string>& connect_to) : state_(std::make_shared<State>()) {
  for (const auto& entry : connect_to) {
    if (auto m = read_entry(entry)) state_->table.push_back(std::move(*m));
  }
  const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
  state_->acceptor.open(local.protocol());
  state_->acceptor.bind(local);
  state_->acceptor.listen(asio::socket_base::max_listen_connections);
  state_->port = state_->acceptor.local_endpoint().port();
  // Queued before the thread starts: run() returns at once when the context has no work.
  asio::co_spawn(state_->io, accept_all(*state_), asio::detached);
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

ConnectForwarder::~ConnectForwarder() {
  state_->io.stop();
  state_->thread.join();
}

int ConnectForwarder::port() const { return state_->port; }

std::string ConnectForwarder::authority() const { return "127.0.0.1:" + std::to_string(port()); }

std::vector<ConnectForwarder::Answer> ConnectForwarder::answers() const {
  std::lock_guard guard(state_->mutex);
  return state_->answers;
}

}  // namespace tarvelin::test
