/*
 * Runs an HTTPS server on a loopback port that plays several hosts at once, told apart by the Host
 * header. A request passes the pre-routing step, which hides some headers from the library, then
 * `handle`, which records it, checks its signature if needed, finds a responder with `match` and
 * sends the reply through `apply`. Routes, log, counters and the stop flag are shared between the
 * test and the server's threads under `mutex_`; `changed_` wakes those waiting for a logged
 * request or for the stop. Stopping must wake delayed replies before the server thread can be
 * joined.
 */
#include "support/service_double.hpp"

#include "support/request_signature.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>

namespace tarvelin::test {
namespace {

// Request headers the double hides from cpp-httplib so that it neither parses multipart
// bodies (the log keeps them raw) nor compresses answers; the log shows the originals.
constexpr const char* kRawType = "application/x-tarvelin-double-raw";
constexpr const char* kSavedType = "X-Tarvelin-Double-Content-Type";
constexpr const char* kSavedEncoding = "X-Tarvelin-Double-Accept-Encoding";

// Where the handshake counter keeps its double (on the server's context) and its mark that a
// connection's handshake was counted (on the connection).
int double_slot() {
  // The index is reserved once per process and shared by all doubles; each stores its own pointer
  // under it on its own context.
  static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}
int counted_slot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes %XX and keeps a malformed or cut-off escape as it stands: "%41%4" becomes "A%4". A plus
// sign stays a plus sign.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 &&
        (lo = hex_value(s[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::filesystem::path make_temp_folder() {
  // mkdtemp writes the final name over the X's, so it needs a string it may change.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tarvelin-double-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

namespace hosts {
// The certificate and the connection entries below are made from this list, so a new host constant
// has to be added here as well.
const std::vector<std::string>& all() {
  static const std::vector<std::string> names{
      std::string(download),      std::string(api),           std::string(gate),
      std::string(github_api),    std::string(github_raw),    std::string(github_site),
      std::string(github_objects), std::string(github_assets), std::string(java_api),
      std::string(uptime),        std::string(avatars)};
  return names;
}
}  // namespace hosts

// Orders names by their lower-case form, so names that differ only in case count as equal when a
// header is looked up.
bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Answers the first pair whose decoded name equals `key`. With the query "a=1&b&a=2", "a" gives
// "1", "b" gives an empty string and "c" gives none.
std::optional<std::string> RecordedRequest::query_param(std::string_view key) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) != key) continue;
    return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

// --- Reply ---

namespace {

Reply typed(std::string body, int status, const char* content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", content_type);
  return r;
}

}  // namespace

Reply Reply::text(std::string body, int status) { return typed(std::move(body), status, "text/plain; charset=utf-8"); }

Reply Reply::html(std::string body, int status) { return typed(std::move(body), status, "text/html; charset=utf-8"); }

Reply Reply::json(std::string body, int status) { return typed(std::move(body), status, "application/json"); }

Reply Reply::bytes(std::string body) {
  Reply r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  return r;
}

Reply Reply::status_only(int status) {
  Reply r;
  r.status = status;
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// These modifiers work on a temporary Reply and return a reference to it, so a chain has to be
// moved into a value, such as a parameter, before the full expression ends.
Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

Reply&& Reply::with_delay(std::chrono::milliseconds d) && {
  delay = d;
  return std::move(*this);
}

Reply&& Reply::hang() && {
  fault = Fault::hang;
  return std::move(*this);
}

Reply&& Reply::cut(std::size_t after_bytes) && {
  fault = Fault::cut;
  cut_after = after_bytes;
  return std::move(*this);
}

Reply&& Reply::ignoring_range() && {
  honor_range = false;
  return std::move(*this);
}

// Gives the replies in order and then repeats the last: two replies A and B are served as A, B, B.
// The position lives behind a shared pointer because `match` hands out copies of the responder,
// which must all advance the same count.
Responder in_turn(std::vector<Reply> replies) {
  struct Turns {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  auto turns = std::make_shared<Turns>();
  turns->replies = std::move(replies);
  // Without at least one reply, size() - 1 below would wrap around.
  if (turns->replies.empty()) turns->replies.push_back(Reply::status_only(404));
  return [turns](const RecordedRequest&) {
    std::lock_guard lock(turns->mutex);
    const std::size_t i = std::min(turns->next, turns->replies.size() - 1);
    ++turns->next;
    return turns->replies[i];
  };
}

Reply&& Reply::trickle(std::size_t bytes, std::chrono::milliseconds every) && {
  fault = Fault::trickle;
  // A piece of zero bytes would never move the body forward.
  trickle_bytes = std::max<std::size_t>(bytes, 1);
  trickle_every = every;
  return std::move(*this);
}

// --- ServiceDouble ---

ServiceDouble::ServiceDouble(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (folder_.empty()) {
    folder_ = make_temp_folder();
    // Only a folder made here is deleted by the destructor; one passed in by the caller is left
    // alone.
    own_folder_ = true;
  }
  // The server reads its certificate and key from files, so these have to be created first.
  pki_ = std::make_unique<TestPki>(folder_, hosts::all());
  server_ = std::make_unique<httplib::SSLServer>(pki_->cert_file().c_str(), pki_->key_file().c_str());
  if (!server_->is_valid()) throw std::runtime_error("service double: TLS set-up failed");

  // A delayed, hanging or trickling reply holds its thread for as long as it lasts, so the pool
  // must be large enough to serve other requests beside it.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Every TLS handshake is counted once, told apart by whether it resumed a session.
  SSL_CTX* context = server_->ssl_context();
  SSL_CTX_set_ex_data(context, double_slot(), this);
  SSL_CTX_set_info_callback(context, [](const SSL* ssl, int where, int) {
    // A connection can report a finished handshake more than once, so the first report leaves a
    // mark on it. The mark is the connection's own pointer, used merely as a non-null value.
    if (!(where & SSL_CB_HANDSHAKE_DONE) || SSL_get_ex_data(ssl, counted_slot())) return;
    SSL_set_ex_data(const_cast<SSL*>(ssl), counted_slot(), const_cast<SSL*>(ssl));
    auto* svc = static_cast<ServiceDouble*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), double_slot()));
    if (svc) note_handshake(*svc, SSL_session_reused(const_cast<SSL*>(ssl)) == 1);
  });
  // Short idle keep-alive so that stopping never waits long for an idle connection; many
  // requests per connection so that connection reuse can be observed.
  server_->set_keep_alive_timeout(2);
  server_->set_keep_alive_max_count(100000);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);

  server_->set_pre_routing_handler([](const httplib::Request& creq, httplib::Response&) {
    // The request object is the server's own, non-const; it is only handed to us const.
    auto& req = const_cast<httplib::Request&>(creq);
    auto type = req.headers.find("Content-Type");
    if (type != req.headers.end() && lower(type->second).starts_with("multipart/")) {
      // Copied before the erase, which destroys the header the iterator points to.
      std::string original = type->second;
      req.headers.erase(type);
      req.headers.emplace("Content-Type", kRawType);
      req.headers.emplace(kSavedType, std::move(original));
    }
    // Byte ranges are the double's own business (see `apply`), so that a reply can also
    // ignore them the way some servers do.
    req.ranges.clear();
    // Loops because the header may be sent more than once; each value is moved to the substitute
    // name.
    while (true) {
      auto enc = req.headers.find("Accept-Encoding");
      if (enc == req.headers.end()) break;
      std::string original = enc->second;
      req.headers.erase(enc);
      req.headers.emplace(kSavedEncoding, std::move(original));
    }
    // Lets normal routing go on to `handle` with the altered headers.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Turns an exception thrown by a responder into a 500 whose body carries its message, so the
  // failing test can show the cause.
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        res.status = 500;
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          res.set_content(std::string("service double: ") + e.what(), "text/plain");
        } catch (...) {
          res.set_content("service double: unknown exception", "text/plain");
        }
      });

  // One handler takes every path, because the choice of route depends on the host, which the
  // library's own patterns do not see. HEAD requests arrive through the GET registration.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);

  // Binding comes before the thread starts, so the port is known by the time the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("service double: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run when a constructor throws, and destroying a thread that is
      // still joinable would end the process.
      stop();
      throw std::runtime_error("service double: server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The server has to be down before the folder with its key files goes.
ServiceDouble::~ServiceDouble() {
  stop();
  if (own_folder_) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

// Sets the flag under the lock and notifies, so that replies sleeping in `pause` give up at once;
// otherwise the join would wait for a hanging reply. A second call, such as the destructor's after
// an explicit stop, finds nothing left to join.
void ServiceDouble::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ServiceDouble::origin(std::string_view host, int port) const {
  return "https://" + std::string(host) + ":" + std::to_string(port ? port : port_);
}

std::string ServiceDouble::url(std::string_view host, std::string_view path_and_query, int port) const {
  return origin(host, port) + std::string(path_and_query);
}

// Carries no port, as the launcher itself writes addresses; connect_to_entries supplies the
// mapping from port 443 to the double.
std::string ServiceDouble::launcher_url(std::string_view host, std::string_view path_and_query) const {
  return "https://" + std::string(host) + std::string(path_and_query);
}

std::vector<std::string> ServiceDouble::connect_to_entries(int port) const {
  std::vector<std::string> out;
  const std::string target = ":443:127.0.0.1:" + std::to_string(port ? port : port_);
  for (const auto& h : hosts::all()) out.push_back(h + target);
  return out;
}

// Maps each host to the loopback address on three ports: the double's own and those of `refused_`
// and `silent_`.
std::vector<std::string> ServiceDouble::resolve_entries() const {
  std::vector<std::string> out;
  for (int p : {port_, refused_.port(), silent_.port()})
    for (const auto& h : hosts::all()) out.push_back(h + ":" + std::to_string(p) + ":127.0.0.1");
  return out;
}

void ServiceDouble::on(std::string_view host, std::string method, std::string path, Reply reply) {
  // Each request gets its own copy of the reply, which `apply` is then free to alter.
  on(host, std::move(method), std::move(path),
     [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void ServiceDouble::on(std::string_view host, std::string method, std::string path,
                       Responder responder, RequestTest when) {
  std::lock_guard lock(mutex_);
  // The host is stored in lower case because `record` lowers the one it receives. Later routes go
  // to the back, where `match` begins its search.
  routes_.push_back({lower(host), std::move(method), std::move(path), std::move(responder),
                     std::move(when)});
}

// The signature is made over the same text the first route serves, so document and signature agree
// byte for byte.
void ServiceDouble::serve_signed(std::string_view host, const std::string& path,
                                 const std::string& document, const SigningKey& key, SigForm form) {
  on(host, "GET", path, Reply::json(document));
  on(host, "GET", path + ".sig", Reply::json(detached_signature(key, document, form)));
}

void ServiceDouble::require_signature(std::string_view host, std::string method, std::string path) {
  std::lock_guard lock(mutex_);
  // Such an entry is compared by host, method and path alone; its responder and test stay empty
  // and are never called.
  signed_calls_.push_back(Route{std::string(host), std::move(method), std::move(path), {}, {}});
}

bool ServiceDouble::must_be_signed(const RecordedRequest& r) const {
  std::lock_guard lock(mutex_);
  for (const auto& call : signed_calls_)
    if (call.host == r.host && call.method == r.method && call.path == r.path) return true;
  return false;
}

// Drops the signature demands along with the routes, but leaves the log and the counters as they
// are.
void ServiceDouble::clear_routes() {
  std::lock_guard lock(mutex_);
  routes_.clear();
  signed_calls_.clear();
}

std::vector<RecordedRequest> ServiceDouble::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Answers copies in order of arrival. The path is compared without its query, and an empty method
// matches any.
std::vector<RecordedRequest> ServiceDouble::find(std::string_view host, std::string_view path,
                                                 std::string_view method) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  const std::string h = lower(host);
  for (const auto& r : log_)
    if (r.host == h && r.path == path && (method.empty() || r.method == method)) out.push_back(r);
  return out;
}

std::size_t ServiceDouble::count(std::string_view host, std::string_view path) const {
  return find(host, path).size();
}

// Counts the whole log since it was last cleared, so requests that arrived before the call count
// too. A request is logged before it is answered, so true does not mean its reply has gone out.
// False means the time ran out.
bool ServiceDouble::wait_for(std::string_view host, std::string_view path, std::size_t n,
                             std::chrono::milliseconds timeout) const {
  const std::string h = lower(host);
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& r : log_)
      if (r.host == h && r.path == path) ++seen;
    return seen >= n;
  });
}

void ServiceDouble::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  // Reset together with the log, but a connection that stays open across this call shows up again
  // with its next request and adds no handshake.
  full_handshakes_ = resumed_handshakes_ = 0;
}

// Tells connections apart by the client's port: five logged requests from two ports make two
// connections. A connection that sent no request adds to the handshake counts alone.
ServiceDouble::Connections ServiceDouble::connections() const {
  std::lock_guard lock(mutex_);
  std::set<int> ports;
  for (const auto& r : log_) ports.insert(r.remote_port);
  return Connections{ports.size(), full_handshakes_, resumed_handshakes_};
}

void note_handshake(ServiceDouble& svc, bool resumed) {
  // The handshake callback runs on the server's threads, so the counters need the lock.
  std::lock_guard lock(svc.mutex_);
  ++(resumed ? svc.resumed_handshakes_ : svc.full_handshakes_);
}

// Rebuilds the request as the client sent it, undoing the header changes made before routing.
RecordedRequest ServiceDouble::record(const httplib::Request& req) const {
  RecordedRequest r;
  r.wall_time = std::chrono::system_clock::now();
  r.time = std::chrono::steady_clock::now();
  r.method = req.method;
  r.port = req.local_port;
  r.remote_port = req.remote_port;
  r.target = req.target;
  const std::size_t q = r.target.find('?');
  // Split from the raw target with nothing decoded: "/a%20b?x=1" gives the path "/a%20b" and the
  // query "x=1". Routes must be registered in that raw form.
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, kSavedType)) r.headers.emplace("Content-Type", value);
    else if (iequals(name, kSavedEncoding)) r.headers.emplace("Accept-Encoding", value);
    else if (iequals(name, "Content-Type") && value == kRawType) continue;
    else if (iequals(name, "REMOTE_ADDR") || iequals(name, "REMOTE_PORT") ||
             iequals(name, "LOCAL_ADDR") || iequals(name, "LOCAL_PORT")) continue;
    else r.headers.emplace(name, value);
  }
  std::string host = req.get_header_value("Host");
  // Cuts the port off, so "HOST:41234" is matched as "host". A bracketed IPv6 address is left
  // whole, since it contains colons of its own.
  if (!host.empty() && host.front() != '[') {
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.resize(colon);
  }
  r.host = lower(host);
  r.body = req.body;
  return r;
}

// Searches from the newest route back, so a test can override an earlier route by adding another,
// and a route whose `when` test fails lets older ones through. Those tests run under the lock,
// while the responder is returned as a copy and called after the lock is released, so it may use
// the double itself.
std::optional<Responder> ServiceDouble::match(const RecordedRequest& r) const {
  std::lock_guard lock(mutex_);
  auto find_for = [&](std::string_view method) -> std::optional<Responder> {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
      if (it->host == r.host && it->method == method && it->path == r.path &&
          (!it->when || it->when(r)))
        return it->responder;
    return std::nullopt;
  };
  auto found = find_for(r.method);
  // HEAD falls back to the GET route unless a route of its own matches.
  if (!found && r.method == "HEAD") found = find_for("GET");
  return found;
}

// True when the full time passed, false as soon as the double is stopping. Callers must then break
// off the reply.
bool ServiceDouble::pause(std::chrono::milliseconds d) const {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, d, [this] { return stopping_; });
}

void ServiceDouble::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec = record(req);
  {
    // Logged before any check, so refused and unmatched requests can be found in the log as well.
    std::lock_guard lock(mutex_);
    log_.push_back(rec);
  }
  changed_.notify_all();

  if (carries_signature(rec) || must_be_signed(rec)) {
    if (auto fault = signature_fault(rec)) {
      // The client learns only that the signature is bad; the exact reason stays out of the
      // answer.
      res.status = 401;
      res.set_content(R"({"error":"bad_signature"})", "application/json");
      return;
    }
  }
  const auto responder = match(rec);
  if (!responder) {
    res.status = 404;
    return;
  }
  apply((*responder)(rec), rec, res);
}

namespace {
// An answer cut short, for requests still waiting when the double stops: the client must
// never take it for a valid reply.
void send_broken(httplib::Response& res) {
  // Promises one byte and then fails to deliver it, so the transfer ends incomplete whatever the
  // client makes of the status.
  res.status = 503;
  res.set_content_provider(1, "text/plain",
                           [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}
}  // namespace

namespace {

// The one byte range a "Range" header asks of a body of `size` bytes: [first, last], or
// `size` as first when it starts past the end; none for a form the double does not serve.
std::optional<std::pair<std::size_t, std::size_t>> wanted_range(const std::string& value,
                                                                std::size_t size) {
  if (!value.starts_with("bytes=") || value.find(',') != std::string::npos) return std::nullopt;
  const std::string range = value.substr(6);
  const std::size_t dash = range.find('-');
  if (dash == std::string::npos) return std::nullopt;
  auto number = [](const std::string& t) -> std::optional<std::size_t> {
    // The limit of 18 digits keeps the value within 64 bits, so stoull cannot throw for its size.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 18)
      return std::nullopt;
    return static_cast<std::size_t>(std::stoull(t));
  };
  const auto a = number(range.substr(0, dash));
  const auto b = number(range.substr(dash + 1));
  // Neither number is usable, as in "bytes=-"; the caller then serves the whole body.
  if (!a && !b) return std::nullopt;
  if (!a) {  // the last n bytes
    if (*b == 0) return std::pair{size, size};
    // Of 10 bytes, "bytes=-3" gives 7 to 9, and "bytes=-50" is held to the whole body, 0 to 9.
    return std::pair{size - std::min(*b, size), size - 1};
  }
  // A reversed range such as "5-2" is ignored rather than answered with 416.
  if (b && *b < *a) return std::nullopt;
  if (*a >= size) return std::pair{size, size};
  // Both ends are inclusive. Of 10 bytes, "2-4" gives 2 to 4, "7-" gives 7 to 9 and "8-50" gives 8
  // to 9. The caller passes only non-empty bodies, so size - 1 does not wrap.
  return std::pair{*a, b ? std::min(*b, size - 1) : size - 1};
}

}  // namespace

// Takes its own copy of the reply and works in a fixed order: range, delay, hang, headers, then
// the body with its fault. A cut or trickle therefore acts on the selected range, not on the whole
// body.
void ServiceDouble::apply(Reply reply, const RecordedRequest& request, httplib::Response& res) {
  if (const auto range = request.header("Range");
      range && reply.honor_range && reply.status == 200 && !reply.body.empty()) {
    const std::size_t size = reply.body.size();
    if (const auto r = wanted_range(*range, size)) {
      if (r->first >= size) {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        reply.body.clear();
      } else {
        reply.status = 206;
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(r->first) + "-" +
                                                        std::to_string(r->second) + "/" +
                                                        std::to_string(size));
        // The last position is included, so bytes 2 to 4 make a length of 3.
        reply.body = reply.body.substr(r->first, r->second - r->first + 1);
      }
    }
  }
  if (reply.delay.count() > 0 && !pause(reply.delay)) return send_broken(res);
  if (reply.fault == Fault::hang) {
    // Waits for the stop rather than for the time, which is merely longer than a test would run.
    pause(std::chrono::hours(24));
    return send_broken(res);
  }
  res.status = reply.status;
  std::string content_type = "application/octet-stream";
  for (const auto& [name, value] : reply.headers) {
    // Kept apart because the library takes the content type together with the body; the other
    // headers are added one by one, so repeated names survive.
    if (iequals(name, "Content-Type")) content_type = value;
    else res.headers.emplace(name, value);
  }
  // An empty body has nothing to cut or trickle, and total - 1 below would wrap around.
  const Fault fault = reply.body.empty() ? Fault::none : reply.fault;
  switch (fault) {
    case Fault::none:
    case Fault::hang:
      if (!reply.body.empty()) res.set_content(reply.body, content_type);
      else res.headers.emplace("Content-Type", content_type);
      return;
    case Fault::cut: {
      // A Content-Length that promises the whole body, then only the first bytes of it.
      const std::size_t total = reply.body.size();
      auto body = std::make_shared<std::string>(reply.body);
      // At least one byte is always withheld: a cut after 50 bytes of a 10-byte body still stops
      // at 9.
      const std::size_t keep = std::min(reply.cut_after, total - 1);
      res.set_content_provider(total, content_type,
                               [body, keep](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // The library calls again with a larger offset after each write.
                                 // With 4 of 10 bytes kept, the call at offset 0 writes 4 and the
                                 // one at offset 4 returns false, which ends the transfer early.
                                 if (offset >= keep) return false;
                                 const std::size_t n = std::min(length, keep - offset);
                                 return sink.write(body->data() + offset, n);
                               });
      return;
    }
    case Fault::trickle: {
      // Shared with the provider because the library calls it after this method has returned and
      // `reply` is gone.
      auto body = std::make_shared<std::string>(reply.body);
      const std::size_t piece = reply.trickle_bytes;
      const auto every = reply.trickle_every;
      res.set_content_provider(
          body->size(), content_type,
          [this, body, piece, every](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The first piece goes out at once and each later one waits: 10 bytes in pieces of 4
            // leave as 4, 4 and 2 with two pauses. A stop during a pause leaves the body
            // unfinished.
            if (offset > 0 && !pause(every)) return false;
            return sink.write(body->data() + offset, std::min(length, piece));
          });
      return;
    }
  }
}

}  // namespace tarvelin::test
