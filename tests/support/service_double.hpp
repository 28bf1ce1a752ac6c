#pragma once
// The maker's services on 127.0.0.1, for tests: one HTTPS server that plays every outside
// host the launcher talks to (download host, GitHub's hosts, the maker's API, the auth
// service, the public helper services), told apart by the Host header.
//
// How a test uses it:
//   ServiceDouble svc;                              // starts at once, ephemeral port
//   svc.on(hosts::download, "GET", "/live.json", Reply::text(doc));
//   ...point the launcher at it (settings_file.hpp does it all): bare host names with
//      svc.connect_to_entries() for CURLOPT_CONNECT_TO, or svc.url(...) with an explicit port
//      and svc.resolve_entries() for CURLOPT_RESOLVE; svc.ca_file() as the extra CA...
//   auto got = svc.find(hosts::download, "/live.json");
//
// Routes: (host, method, path) with an optional query test; the path is compared with the
// request's raw path (the part of the target before "?"), so cache-busting queries do not
// matter unless a route asks. The latest route added for the same key wins. A HEAD request
// falls back to the GET route. Unmatched requests answer 404 with an empty body.
//
// Signed requests: every request that carries any of the signature headers (X-TL-Key,
// X-TL-Ts, X-TL-Nonce, X-TL-Sig) is checked as the maker's services check it
// (request_signature.hpp); one that does not hold answers 401 {"error":"bad_signature"}
// without reaching its route. `require_signature` makes a call refuse unsigned requests the
// same way.
//
// Faults a reply can carry: a delay before anything is sent; `Fault::hang` (the request is
// read and never answered until the double stops, which then breaks the answer off);
// `Fault::cut` (status line and headers with the full Content-Length, then `cut_after` body
// bytes, at most all but one, then the connection closes); `Fault::trickle` (the body in
// pieces of `trickle_bytes` every `trickle_every`). Cut and trickle need a non-empty body;
// with an empty one they answer normally. Below HTTP, per port rather than per route:
// `refused_port()` refuses connections, `silent_port()` accepts and never speaks. Every host
// resolves to 127.0.0.1 on all three ports (see `resolve_entries`), so a test points one
// host at a fault by giving that port in its address.
//
// Related helpers: auth_service.hpp (the auth service's calls), release_publisher.hpp (a
// launcher release on GitHub and the download host), test_keys.hpp (signing keys and
// signature texts), telemetry_receiver.hpp (opening telemetry envelopes), settings_file.hpp
// (the settings file and `ServiceWorld`, the one-line set-up), raw_fetch.hpp (plain curl).
//
// Threads: handlers run on the server's own pool (32 threads), so requests are served
// concurrently; all public members may be called from any thread. Waits (delay, hang,
// trickle) end early when the double stops, so the destructor never waits for them.
// Responses are never compressed, so byte counts in tests are the bytes of the body given.
// A request with one byte range ("Range: bytes=a-b", "bytes=a-", "bytes=-n") to a 200 reply
// gets 206 with Content-Range and that slice (faults then apply to the slice), or 416 when
// the range starts past the end; `ignoring_range()` answers the whole body with 200 instead.
// Other range forms are ignored.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/fault_listeners.hpp"
#include "support/test_keys.hpp"
#include "support/test_pki.hpp"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace tarvelin::test {

// Host names the double plays; the test certificate names every one of them.
namespace hosts {
inline constexpr std::string_view download = "dl.tarvelin.test";        // maker's download host
inline constexpr std::string_view api = "api.tarvelin.test";             // maker's API (telemetry, news)
inline constexpr std::string_view gate = "gate.tarvelin.test";           // auth service
inline constexpr std::string_view github_api = "api.github.test";        // GitHub API
inline constexpr std::string_view github_raw = "raw.github.test";        // raw-content mirror
inline constexpr std::string_view github_site = "github.test";           // release download pages
inline constexpr std::string_view github_objects = "objects.github.test";        // release assets
inline constexpr std::string_view github_assets = "release-assets.github.test";  // release assets
inline constexpr std::string_view java_api = "java-api.test";            // public Java runtime API
inline constexpr std::string_view uptime = "uptime.test";                // stream-uptime service
inline constexpr std::string_view avatars = "avatars.test";              // avatar service
// All of the above, in this order.
const std::vector<std::string>& all();
}  // namespace hosts

// Case-insensitive header names, as HTTP has them.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::multimap<std::string, std::string, HeaderNameLess>;

// One request as the double received it.
struct RecordedRequest {
  std::string method;
  std::string host;    // from the Host header, lower case, without the port
  int port = 0;        // the port the request arrived on
  std::string target;  // path with query, as sent (not decoded)
  std::string path;    // the target before "?"
  std::string query;   // the target after "?" (empty when none)
  HeaderMap headers;   // as sent (names case-insensitive)
  std::string body;    // raw bytes, multipart bodies included
  int remote_port = 0; // the client's port: requests on one connection share it
  std::chrono::system_clock::time_point wall_time;
  std::chrono::steady_clock::time_point time;

  // The first value of a header, or none.
  std::optional<std::string> header(const std::string& name) const;
  // The first value of a query parameter, percent-decoded ("+" stays "+"), or none.
  std::optional<std::string> query_param(std::string_view key) const;
};

// What a route answers.
enum class Fault { none, hang, cut, trickle };

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type goes here too
  std::string body;
  std::chrono::milliseconds delay{0};  // before the status line
  Fault fault = Fault::none;
  std::size_t cut_after = 0;           // Fault::cut: body bytes sent before closing
  std::size_t trickle_bytes = 1;       // Fault::trickle: bytes per piece
  std::chrono::milliseconds trickle_every{100};
  bool honor_range = true;

  static Reply text(std::string body, int status = 200);  // text/plain; charset=utf-8
  static Reply json(std::string body, int status = 200);  // application/json
  static Reply html(std::string body, int status = 200);  // text/html; charset=utf-8
  static Reply bytes(std::string body);                   // application/octet-stream
  static Reply status_only(int status);                   // empty body
  static Reply redirect(std::string location, int status = 302);

  Reply&& with_header(std::string name, std::string value) &&;
  Reply&& with_delay(std::chrono::milliseconds d) &&;
  Reply&& hang() &&;
  Reply&& cut(std::size_t after_bytes = 0) &&;
  Reply&& trickle(std::size_t bytes, std::chrono::milliseconds every) &&;
  Reply&& ignoring_range() &&;
};

// A route's answer made per request (counters, sequences, answers that read the request).
using Responder = std::function<Reply(const RecordedRequest&)>;
// An extra test of a request beyond host, method and path (for instance its query).
using RequestTest = std::function<bool(const RecordedRequest&)>;

// Answers `replies` one per request in order, then repeats the last one (for retries:
// first a fault, then the real answer). Thread-safe.
Responder in_turn(std::vector<Reply> replies);

class ServiceDouble {
 public:
  // Starts serving at once. `folder`: where the test CA and server files go; a fresh
  // temporary folder (removed again) when empty.
  explicit ServiceDouble(std::filesystem::path folder = {});
  ~ServiceDouble();
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;

  // --- where it is ---
  int port() const { return port_; }
  int refused_port() const { return refused_.port(); }
  int silent_port() const { return silent_.port(); }
  const std::filesystem::path& ca_file() const { return pki_->ca_file(); }
  // The server's own (leaf) certificate, PEM.
  const std::filesystem::path& certificate_file() const { return pki_->cert_file(); }
  const std::filesystem::path& folder() const { return folder_; }
  // "https://host:port" (port defaults to the serving port) and the same with a path:
  // reached through `resolve_entries`.
  std::string origin(std::string_view host, int port = 0) const;
  std::string url(std::string_view host, std::string_view path_and_query, int port = 0) const;
  // "https://host" and a path, the way the launcher builds addresses from bare host names
  // (port 443): reached through `connect_to_entries`.
  std::string launcher_url(std::string_view host, std::string_view path_and_query = {}) const;
  // "host:port:127.0.0.1" for every host on each of the three ports, for CURLOPT_RESOLVE.
  std::vector<std::string> resolve_entries() const;
  // "host:443:127.0.0.1:port" for every host (port defaults to the serving port), for
  // CURLOPT_CONNECT_TO: port-less addresses land on the double, names still checked.
  std::vector<std::string> connect_to_entries(int port = 0) const;

  // --- routes ---
  void on(std::string_view host, std::string method, std::string path, Reply reply);
  void on(std::string_view host, std::string method, std::string path, Responder responder,
          RequestTest when = {});
  // GET `path` → `document` and GET `path` + ".sig" → its detached signature by `key`.
  void serve_signed(std::string_view host, const std::string& path, const std::string& document,
                    const SigningKey& key, SigForm form = SigForm::object);
  // Requests of this host, method and path must carry a valid signature (else 401).
  void require_signature(std::string_view host, std::string method, std::string path);
  // Removes every route and signature requirement (the request log stays).
  void clear_routes();

  // --- the request log ---
  std::vector<RecordedRequest> requests() const;
  // Requests to this host and raw path (query ignored), optionally of one method.
  std::vector<RecordedRequest> find(std::string_view host, std::string_view path,
                                    std::string_view method = {}) const;
  std::size_t count(std::string_view host, std::string_view path) const;
  // Waits until `count(host, path)` reaches `n`; false when `timeout` passes first.
  bool wait_for(std::string_view host, std::string_view path, std::size_t n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear_log();

  // Since the log was last cleared: the connections that carried the logged requests (told
  // apart by the client's port; one opened before may carry some) and the TLS handshakes
  // completed, those that negotiated a session in full and those that resumed one.
  struct Connections {
    std::size_t total = 0;
    std::size_t full_handshakes = 0;
    std::size_t resumed_handshakes = 0;
  };
  Connections connections() const;

  // Ends every pending wait, stops serving and joins the server thread. Idempotent.
  void stop();

 private:
  struct Route {
    std::string host, method, path;
    Responder responder;
    RequestTest when;
  };
  void handle(const httplib::Request& req, httplib::Response& res);
  RecordedRequest record(const httplib::Request& req) const;
  std::optional<Responder> match(const RecordedRequest& r) const;
  bool must_be_signed(const RecordedRequest& r) const;
  void apply(Reply reply, const RecordedRequest& request, httplib::Response& res);
  // Sleeps for `d` unless the double stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) const;

  std::filesystem::path folder_;
  bool own_folder_ = false;
  std::unique_ptr<TestPki> pki_;
  RefusedPort refused_;
  SilentListener silent_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // a request logged, or stopping
  bool stopping_ = false;
  std::vector<Route> routes_;
  std::vector<Route> signed_calls_;  // responder and test unused
  std::vector<RecordedRequest> log_;
  std::size_t full_handshakes_ = 0;
  std::size_t resumed_handshakes_ = 0;
  friend void note_handshake(ServiceDouble& svc, bool resumed);
};

}  // namespace tarvelin::test
