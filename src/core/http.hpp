#pragma once
// Our HTTP client over libcurl.
//
// A `Client` is a cheap, shareable handle: copies share one set of settings and one
// connection pool (connections, DNS answers and TLS sessions). Clients built with equal
// settings (one kind: the API client, the download client, a document reader) share one pool
// of connections for the life of the process, and every client shares one cache of DNS
// answers and TLS sessions, so a request finds the connection an earlier client of its kind
// left and a new connection resumes the TLS session an earlier one negotiated; what each
// client sends (its User-Agent, headers, time-outs, redirect rule) stays its own, and a
// connection serves only clients of the kind that opened it. When the process falls idle
// (`release_idle_caches`) the idle connections close; the TLS sessions stay, so the next
// connection resumes its session instead of a full handshake. Every request is a blocking
// call made on the calling thread with its own transfer, so many threads (the blocking pool,
// task threads) may use one client at once. `send_all` runs several requests concurrently on
// the calling thread and answers when every one has finished.
//
// Trust: the system's certificate store plus the build settings' extra CA file, parsed once
// for every client of the process; peer and host checks are never switched off. The build
// settings' `resolve` table pins host names to addresses. Redirects are followed (http and
// https only) unless the client keeps to its origin (`Redirects::same_origin`, for requests
// that carry credentials); HTTP/2 is offered over TLS unless the client keeps to HTTP/1.1.
//
// Errors are values: a failed exchange answers an `Error` whose `text` names the URL and the
// cause in the client's own words ("error sending request for url (…): operation timed out").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::http {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// Which redirects a client follows.
enum class Redirects {
  follow,       // any, over the client's protocols (documents checked by signature or digest)
  // Only to the same scheme, host and port. A redirect anywhere else ends the exchange as
  // refused before a byte goes there: the body and the headers (access token, request
  // signature, editor headers) never leave the host they were meant for.
  same_origin,
};

// Settings of one client; an absent value keeps libcurl's own default.
struct ClientSettings {
  std::string user_agent{};                                // empty: no User-Agent header
  Headers default_headers{};                               // sent with every request
  std::optional<std::chrono::milliseconds> connect_timeout{};
  std::optional<std::chrono::milliseconds> total_timeout{};  // connect to the body's last byte
  std::optional<std::chrono::seconds> idle_connection_age{};  // pooled idle connections kept for
  // Idle pooled connections kept, at most. libcurl caps its whole connection cache rather
  // than each host, so this bounds the pool; the clients that set it talk to one host.
  std::optional<std::size_t> max_idle_connections{};
  std::optional<std::chrono::seconds> tcp_keepalive_idle{};  // idle time before the first probe
  bool https_only = false;       // refuse plain http, redirects included
  bool tls12_minimum = false;    // refuse TLS versions below 1.2
  bool offer_http2 = true;       // false: HTTP/1.1 only
  Redirects redirects = Redirects::follow;

  bool operator==(const ClientSettings&) const = default;
};

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};  // a name given here replaces a default header of the same name
  std::string body{};
  // Replaces the client's total timeout for this request.
  std::optional<std::chrono::milliseconds> timeout{};
  // Our own limit on the whole exchange, kept apart from the client's timeouts so callers
  // can tell "the client gave up" from "our deadline passed".
  std::optional<std::chrono::milliseconds> deadline{};
  // Range header value after "bytes=", e.g. "100-".
  std::optional<std::string> range{};
  // Largest body accepted; a longer one fails with Error::Kind::TooLarge.
  std::optional<std::size_t> max_body{};
};

struct Response {
  long status = 0;
  std::string status_text;  // "404 Not Found"; "599 <unknown status code>"
  Headers headers;          // of the final response, in arrival order
  std::string body;         // empty when the body went to a sink
  std::string url;          // the final URL after redirects

  // First header of this name (ASCII case-insensitive), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
};

struct Error {
  enum class Kind {
    Send,      // no status arrived: connection, TLS, DNS, the client's timeouts
    Body,      // a status arrived but the body could not be read to its end
    TooLarge,  // the body is longer than the request's max_body
    Deadline,  // the request's own deadline passed first
    Refused,   // the body sink refused the body, the request itself is malformed, or a
               // same-origin client was redirected elsewhere (`status` holds the 3xx)
  };
  Kind kind = Kind::Send;
  bool timed_out = false;       // the client's connect or total timeout fired
  bool connect_failed = false;  // the connection could not be made
  long status = 0;              // when a status arrived before the failure
  std::string text;
};

using Outcome = std::expected<Response, Error>;

// Streaming a body: `on_head` sees the final status and headers before the first body byte
// (false stops the transfer); `on_body` receives the body piece by piece (false stops it).
// `on_status` is told the final status once, as soon as its header block has ended, even when
// no body byte follows for a while. `on_sent` is called at most once, when the request has gone
// out and no answer has begun to arrive yet: work done there overlaps the server's own (it is
// skipped when the answer comes at once).
struct BodySink {
  std::function<bool(const Response& head)> on_head{};
  std::function<bool(std::string_view chunk)> on_body{};
  std::function<void(long status)> on_status{};
  std::function<void()> on_sent{};
};

// Standard reason phrase of a status code, or none for a code without one.
std::optional<std::string_view> reason_phrase(long status);
// "404 Not Found"; "<unknown status code>" in place of a missing phrase.
std::string status_text(long status);
// A duration as "12s", or "250ms" when it is not a whole number of seconds.
std::string duration_text(std::chrono::milliseconds d);

class Client {
 public:
  // Builds a client on the pool of its kind (made at the first build of the kind); fails
  // when the TLS support or the trust anchors cannot be set up.
  static Result<Client> create(ClientSettings settings);

  // One exchange with the body kept in memory.
  Outcome send(const Request& request) const;
  // One exchange with the body handed to `sink`; the answered Response has an empty body.
  Outcome stream(const Request& request, const BodySink& sink) const;
  // Several exchanges at once on the calling thread; answers in the order of `requests`.
  std::vector<Outcome> send_all(std::span<const Request> requests) const;
  // Streams a 2xx body into `target` (created or truncated); other statuses write nothing.
  Outcome download_to_file(const Request& request, const std::filesystem::path& target) const;

  const ClientSettings& settings() const;
  // Whether two handles share one pool.
  bool shares_pool_with(const Client& other) const;

  struct Pool;
  struct State;

 private:
  explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Drops what is kept between clients for the next one's sake: the trust store parsed from the
// system store and the extra CA file (about 1 MB; live clients keep their own reference, the
// next new client parses the files again) and the pools' idle connections (each holds its own
// TLS context and buffers); the pools' TLS sessions and DNS answers stay. Connections in use
// at the time go back to their pool as usual. For a process falling idle; any thread.
void release_idle_caches();

}  // namespace tarvelin::http
