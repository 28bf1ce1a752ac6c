#include "core/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "core/http_transport.hpp"
#include "core/strings.hpp"
#include "core/trust_store.hpp"
#include "platform/sockets.hpp"

namespace tarvelin::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kStallFloorBytesPerSecond = 1024;
constexpr const char* kProtocols = "http,https";

bool iequals(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(cat("cannot read the CA file ", path, ": ", std::strerror(errno)));
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// A token as RFC 9110 defines it (method and header names).
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
  });
}

// Header values may not carry line breaks or NUL: they would end the header early.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// Scheme, host and port (the scheme's default when none is written), lower-cased.
std::optional<std::string> origin_of(CURLU* url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  auto host = url_part(url, CURLUPART_HOST);
  auto port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return lower_ascii(cat(*scheme, "://", *host, ":", *port));
}

// Where a Location header would take a request made to `from`, when that is another origin
// (or cannot be told): the target as text. Nothing when the redirect stays on the origin.
std::optional<std::string> foreign_redirect(const std::string& from, std::string_view location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  const std::string target(location);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return target;
  const auto before = origin_of(url.get());
  // Set on top of the request's URL, a relative Location resolves against it.
  if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) !=
      CURLUE_OK)
    return target;
  const auto after = origin_of(url.get());
  if (before && after && *before == *after) return std::nullopt;
  return url_part(url.get(), CURLUPART_URL).value_or(target);
}

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return cat(d.count() / 1000, "s");
  return cat(d.count(), "ms");
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

namespace {

// What every client of the process shares: DNS answers and TLS sessions, in one share object
// (libcurl looks a session up by host, port and TLS settings, so a session only serves a
// connection made under the settings it was negotiated with).
struct Sessions {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Sessions() = default;
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;
  ~Sessions() {
    if (share) curl_share_cleanup(share);
  }
};

}  // namespace

// The connections of one kind of client. libcurl cannot hand one connection cache to several
// threads at once (a shared connection cache is not supported across concurrent threads), so
// the pool is a stack of multi handles, each with its own cache of idle connections: a call
// borrows one (or makes one), runs its transfers on it and gives it back, so the next call on
// any thread reuses those connections.
//
// A multi handle comes back with the transfer handles of its last call that ended cleanly. A
// transfer handle keeps what every request of the kind sets alike (and the host pins it has
// already entered in the shared DNS cache), so a run of many small downloads neither builds a
// handle per file nor enters the pins again under the shared lock for each one; the next
// request sets only what is its own.
struct Client::Pool {
  // A transfer handle kept for the next call; `trusting` records whether it checks peers
  // against a client's own store (set once, when the handle was made).
  struct Spare {
    CURL* easy = nullptr;
    bool trusting = false;
  };
  struct Slot {
    CURLM* multi = nullptr;
    std::vector<Spare> spare;
  };
  // Transfer handles kept per multi handle: a download run uses one per call.
  static constexpr std::size_t kSpareHandles = 8;

  ClientSettings settings;  // the kind: every client of the pool has these settings
  std::shared_ptr<Sessions> sessions;
  curl_slist* resolve = nullptr;
  curl_slist* connect_to = nullptr;
  long stall_secs = 60;
  mutable std::mutex mutex;
  mutable std::vector<Slot> idle;

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Slot borrow() const {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Slot slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    Slot slot;
    slot.multi = curl_multi_init();
    if (slot.multi && settings.max_idle_connections)
      curl_multi_setopt(slot.multi, CURLMOPT_MAXCONNECTS, static_cast<long>(*settings.max_idle_connections));
    return slot;
  }
  void give_back(Slot slot) const {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(slot));
  }
  static void close(Slot& slot) {
    curl_multi_cleanup(slot.multi);  // closes pooled connections first
    for (const Spare& spare : slot.spare) curl_easy_cleanup(spare.easy);
    slot.spare.clear();
  }
  // Closes the idle connections; those in use come back later and stay.
  void close_idle() const {
    std::vector<Slot> closing;
    {
      std::lock_guard lock(mutex);
      closing.swap(idle);
    }
    for (Slot& slot : closing) close(slot);
  }

  ~Pool() {
    for (Slot& slot : idle) close(slot);
    curl_slist_free_all(resolve);
    curl_slist_free_all(connect_to);
  }
};

// One client: its pool and the trust store its new connections check peers against.
struct Client::State {
  std::shared_ptr<const Pool> pool;
  // System store plus the extra CA, parsed once for every connection of the client; null:
  // libcurl's default store.
  X509_STORE* trust = nullptr;

  const ClientSettings& settings() const { return pool->settings; }
  CURLSH* share() const { return pool->sessions->share; }

  ~State() { X509_STORE_free(trust); }
};

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Sessions*>(user)->locks[data].lock();
}
void unlock_shared(CURL*, curl_lock_data data, void* user) {
  static_cast<Sessions*>(user)->locks[data].unlock();
}

// The pools and the session cache of the current transport settings (the build settings do
// not change in a running launcher; when they do, as between tests, what was made for the
// old ones is dropped from here and ends with its last client). Kept for the whole process:
// never destroyed, since the runtime's pool may still rest while the process exits.
struct PoolRegistry {
  std::mutex mutex;
  Transport transport;
  // The digest of the trust anchors' text the connections were checked against (the text
  // itself, about 200 KB with the system store, is not worth keeping for a comparison).
  std::array<std::uint8_t, 32> bundle{};
  std::shared_ptr<Sessions> sessions;
  std::vector<std::shared_ptr<Client::Pool>> pools;
};

PoolRegistry& pool_registry() {
  static PoolRegistry* registry = new PoolRegistry;
  return *registry;
}

// Kinds kept at most: the launcher has about a dozen; a caller that made clients of ever new
// settings would otherwise grow the list without end.
constexpr std::size_t kMaxPools = 32;

std::shared_ptr<Sessions> make_sessions() {
  auto sessions = std::make_shared<Sessions>();
  sessions->share = curl_share_init();
  if (!sessions->share) return nullptr;
  curl_share_setopt(sessions->share, CURLSHOPT_USERDATA, sessions.get());
  curl_share_setopt(sessions->share, CURLSHOPT_LOCKFUNC, lock_shared);
  curl_share_setopt(sessions->share, CURLSHOPT_UNLOCKFUNC, unlock_shared);
  for (curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (curl_share_setopt(sessions->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) return nullptr;
  return sessions;
}

// The pool of a kind under the given transport settings, made when it is the first client of
// its kind.
Result<std::shared_ptr<const Client::Pool>> pool_of(const ClientSettings& settings, const Transport& transport,
                                                    const std::string& bundle) {
  const auto bundle_digest = digest::sha256(bundle);
  PoolRegistry& registry = pool_registry();
  std::lock_guard lock(registry.mutex);
  if (!registry.sessions || registry.transport != transport || registry.bundle != bundle_digest) {
    auto sessions = make_sessions();
    if (!sessions) return fail("cannot create the shared DNS and TLS session cache");
    registry.sessions = std::move(sessions);
    registry.transport = transport;
    registry.bundle = bundle_digest;
    registry.pools.clear();
  }
  for (const auto& pool : registry.pools)
    if (pool->settings == settings) return std::shared_ptr<const Client::Pool>(pool);

  auto pool = std::make_shared<Client::Pool>();
  pool->settings = settings;
  pool->sessions = registry.sessions;
  pool->stall_secs = static_cast<long>(transport.stall_secs);
  for (auto [entries, list] : {std::pair{&transport.resolve, &pool->resolve},
                                std::pair{&transport.connect_to, &pool->connect_to}})
    for (const auto& entry : *entries) {
      curl_slist* next = curl_slist_append(*list, entry.c_str());
      if (!next) return fail("out of memory");
      *list = next;
    }
  if (registry.pools.size() >= kMaxPools) registry.pools.erase(registry.pools.begin());
  registry.pools.push_back(pool);
  return std::shared_ptr<const Client::Pool>(std::move(pool));
}

// Every socket a transfer opens is closed on exec: a connection kept in a pool stays out of
// the game and every other program the launcher starts.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = platform::open_socket_closed_on_exec(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(fd);
}

// Runs a caller's callback from inside libcurl, where no exception may pass: one that is
// thrown counts as the callback refusing the body.
template <class F>
bool call_guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return false;
  }
}

// One request in flight.
struct Transfer {
  const Request* request = nullptr;
  const BodySink* sink = nullptr;
  const Client::State* state = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  Response head;
  bool head_complete = false;  // the final response's header block has ended
  bool head_delivered = false;
  bool status_told = false;
  bool sent_told = false;
  bool too_large = false;
  bool refused = false;
  std::optional<std::string> redirected_to;  // where a same-origin client was sent
  std::size_t received = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_at;
  std::optional<Outcome> outcome;
  bool trusting = false;   // the handle checks peers against the client's own store
  bool reusable = false;   // the handle's transfer ended cleanly: it may serve the next request

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  std::string current_url() const {
    char* url = nullptr;
    if (easy && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) return url;
    return request->url;
  }

  Error make_error(Error::Kind kind, std::string text) const {
    Error e;
    e.kind = kind;
    e.status = head_complete ? head.status : 0;
    e.text = std::move(text);
    return e;
  }

  // Hands the final status and headers to the sink once, before the first body byte.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    head.status_text = status_text(head.status);
    head.url = current_url();
    if (request->max_body) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > 0 && static_cast<std::uint64_t>(length) > *request->max_body) {
        too_large = true;
        return false;
      }
    }
    if (sink && sink->on_head && !call_guarded([&] { return sink->on_head(head); })) {
      refused = true;
      return false;
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): forget the previous one.
    t->head.headers.clear();
    t->head_complete = false;
    auto space = line.find(' ');
    t->head.status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
    return n;
  }
  if (trim_ows(line).empty()) {
    const long s = t->head.status;
    if (s >= 300 && s <= 399 && t->state->settings().redirects == Redirects::same_origin) {
      // Every Location counts, not only the first: libcurl passes over an empty one and follows
      // the next, so an empty first header must not vouch for a foreign second one.
      for (const auto& [name, value] : t->head.headers) {
        if (!iequals(name, "Location") || value.empty()) continue;
        if (auto elsewhere = foreign_redirect(t->current_url(), value)) {
          // Ends the exchange here, before libcurl would follow with the body and headers.
          t->redirected_to = std::move(elsewhere);
          return 0;
        }
      }
    }
    const bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) &&
                          t->head.header("Location").has_value();
    t->head_complete = s >= 200 && !redirect;
    if (t->head_complete && !t->status_told && t->sink && t->sink->on_status) {
      t->status_told = true;
      call_guarded([&] {
        t->sink->on_status(s);
        return true;
      });
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos)
    t->head.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                 std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->deliver_head()) return 0;
  t->received += n;
  if (t->request->max_body && t->received > *t->request->max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->sink) {
    if (t->sink->on_body && !call_guarded([&] { return t->sink->on_body(std::string_view(data, n)); })) {
      t->refused = true;
      return 0;
    }
  } else {
    t->head.body.append(data, n);
  }
  return n;
}

// Refuses what libcurl would send in a form other than asked for.
std::optional<std::string> malformed(const Request& r) {
  if (!is_token(r.method)) return cat("invalid method `", r.method, "`");
  for (const auto& [name, value] : r.headers) {
    if (!is_token(name)) return cat("invalid header name `", name, "`");
    if (!is_field_value(value)) return cat("invalid value of header `", name, "`");
  }
  if (r.range && !is_field_value(*r.range)) return "invalid range";
  if (!is_field_value(r.url) || r.url.find(' ') != std::string::npos) return "invalid url";
  return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return iequals(h.first, name); });
}

// Every TLS context of ours, once libcurl has set it up. A connection keeps its record buffer
// between reads: libcurl asks OpenSSL to give it back whenever it runs empty, to save memory on
// idle connections, which costs an allocation and a free of about 17 KB for every record read
// (seven for a file of 105 KB), all on the few allocator arenas the process's threads share.
// With `store`, the client's own trust store replaces the default one; the context takes its
// own reference to it.
CURLcode set_up_tls(CURL*, void* ssl_ctx, void* store) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  SSL_CTX_clear_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (store) SSL_CTX_set1_cert_store(ctx, static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// The last bundle's store, shared by the clients built from the same bundle (most are built
// per request, and the bundle rarely changes) until the process falls idle.
struct TrustCache {
  std::mutex mutex;
  std::string bundle;
  std::string folder;
  X509_STORE* store = nullptr;
};

TrustCache& trust_cache() {
  // Never destroyed: the runtime's pool may rest while the process exits.
  static TrustCache* cache = new TrustCache;
  return *cache;
}

// The store of a bundle and folder; the caller owns one reference.
X509_STORE* trust_store_of(const std::string& bundle, const std::string& folder) {
  TrustCache& cache = trust_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.store || cache.bundle != bundle || cache.folder != folder) {
    X509_STORE* fresh = parse_trust_store(bundle, folder);
    if (!fresh) return nullptr;
    X509_STORE_free(cache.store);
    cache.store = fresh;
    cache.bundle = bundle;
    cache.folder = folder;
  }
  X509_STORE_up_ref(cache.store);
  return cache.store;
}

// What every request of a pool sets alike, once per transfer handle.
void setup_handle(CURL* e, const Client::State& state, bool trusting) {
  const ClientSettings& s = state.settings();
  const Client::Pool& pool = *state.pool;
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, state.share());
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  const char* protocols = s.https_only ? "https" : kProtocols;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (s.tls12_minimum) curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   static_cast<long>(s.offer_http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (trusting) {
    // libcurl would parse its bundle again for every connection it opens on a fresh handle
    // (OpenSSL 3's certificate decoding makes that the bulk of a handshake, some 30 ms for the
    // system store); the process's store, parsed once, replaces it instead (handed over per
    // request). Verification stays on, host names included.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, set_up_tls);
  if (pool.resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, pool.resolve);
  if (pool.connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, pool.connect_to);
  if (s.connect_timeout) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout->count()));
  // A peer that accepts and then sends nothing, or a byte now and then, must not hold an
  // attempt for the whole total time-out (hours for a download): below the floor for the
  // stall limit, the attempt ends as timed out.
  if (pool.stall_secs > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kStallFloorBytesPerSecond);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, pool.stall_secs);
  }
  if (s.idle_connection_age) curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_connection_age->count()));
  if (s.max_idle_connections) curl_easy_setopt(e, CURLOPT_MAXCONNECTS, static_cast<long>(*s.max_idle_connections));
  if (s.tcp_keepalive_idle) {
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.tcp_keepalive_idle->count()));
  }
}

// What is the request's own. Every option set here is set on every request, to its default
// when the request has none, so a handle that served another request carries nothing over.
void setup_request(Transfer& t) {
  const ClientSettings& s = t.state->settings();
  const Request& r = *t.request;
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.trusting ? t.state->trust : nullptr);
  const auto total = r.timeout ? r.timeout : s.total_timeout;
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total ? static_cast<long>(total->count()) : 0L);
  const bool own_agent = !s.user_agent.empty() && !has_header(r.headers, "User-Agent");
  curl_easy_setopt(e, CURLOPT_USERAGENT, own_agent ? s.user_agent.c_str() : nullptr);

  for (const auto& [name, value] : s.default_headers)
    if (!has_header(r.headers, name))
      t.header_list = curl_slist_append(t.header_list, cat(name, ": ", value).c_str());
  for (const auto& [name, value] : r.headers)
    t.header_list = curl_slist_append(
        t.header_list, (value.empty() ? cat(name, ";") : cat(name, ": ", value)).c_str());
  if (r.range) t.header_list = curl_slist_append(t.header_list, cat("Range: bytes=", *r.range).c_str());
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

  // Back to a plain GET first (no body, no method of its own; the order matters: handing over
  // body fields makes a POST of the handle), then the request's method.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  if (r.method == "GET") return;
  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    return;
  }
  if (r.method == "POST") curl_easy_setopt(e, CURLOPT_POST, 1L);
  else curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  if (r.method == "POST" || !r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
  }
}

// Before a handle waits for its next request: nothing may point into the finished transfer.
void scrub(CURL* e) {
  curl_easy_setopt(e, CURLOPT_PRIVATE, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
}

void finish(Transfer& t, CURLcode rc) {
  const std::string url = t.current_url();
  if (rc == CURLE_OK) {
    t.reusable = true;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.head.status = status;
    if (!t.deliver_head()) {
      t.outcome = std::unexpected(t.too_large
          ? t.make_error(Error::Kind::TooLarge, cat("response body for url (", url, ") is larger than ", *t.request->max_body, " bytes"))
          : t.make_error(Error::Kind::Refused, cat("response for url (", url, ") was refused by its reader")));
      return;
    }
    t.outcome = std::move(t.head);
    return;
  }
  if (rc == CURLE_WRITE_ERROR && t.redirected_to) {
    Error e = t.make_error(Error::Kind::Refused,
                           cat("redirect from url (", url, ") to another origin (", *t.redirected_to,
                               ") was not followed: the request carries credentials"));
    e.status = t.head.status;
    t.outcome = std::unexpected(std::move(e));
    return;
  }
  if (rc == CURLE_WRITE_ERROR && t.too_large) {
    t.outcome = std::unexpected(t.make_error(
        Error::Kind::TooLarge,
        cat("response body for url (", url, ") is larger than ", *t.request->max_body, " bytes")));
    return;
  }
  if (rc == CURLE_WRITE_ERROR && t.refused) {
    t.outcome = std::unexpected(t.make_error(
        Error::Kind::Refused, cat("response for url (", url, ") was refused by its reader")));
    return;
  }
  const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  std::string detail = timed_out ? std::string("operation timed out")
                       : t.errbuf[0] ? std::string(t.errbuf)
                                     : std::string(curl_easy_strerror(rc));
  Error e = t.head_complete
      ? t.make_error(Error::Kind::Body, cat("error reading response body for url (", url, "): ", detail))
      : t.make_error(Error::Kind::Send, cat("error sending request for url (", url, "): ", detail));
  e.timed_out = timed_out;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  e.connect_failed = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                     (timed_out && pretransfer == 0);
  t.outcome = std::unexpected(std::move(e));
}

// Runs every transfer to its end on the calling thread.
using Transfers = std::vector<std::unique_ptr<Transfer>>;

void run(const Client::State& state, Transfers& transfers) {
  Client::Pool::Slot slot = state.pool->borrow();
  CURLM* multi = slot.multi;
  if (!multi) {
    for (auto& t : transfers)
      if (!t->outcome) t->outcome = std::unexpected(t->make_error(Error::Kind::Send, cat("error sending request for url (", t->request->url, "): out of memory")));
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  std::size_t pending = 0;
  for (auto& owned : transfers) {
    Transfer& t = *owned;
    if (t.outcome) continue;
    if (auto why = malformed(*t.request)) {
      t.outcome = std::unexpected(t.make_error(Error::Kind::Refused, cat("error sending request for url (", t.request->url, "): ", *why)));
      continue;
    }
    t.trusting = state.trust != nullptr;
    while (!slot.spare.empty() && !t.easy) {
      const Client::Pool::Spare spare = slot.spare.back();
      slot.spare.pop_back();
      if (spare.trusting == t.trusting) t.easy = spare.easy;
      else curl_easy_cleanup(spare.easy);
    }
    if (!t.easy) {
      t.easy = curl_easy_init();
      if (!t.easy) {
        t.outcome = std::unexpected(t.make_error(Error::Kind::Send, cat("error sending request for url (", t.request->url, "): out of memory")));
        continue;
      }
      setup_handle(t.easy, state, t.trusting);
    }
    setup_request(t);
    if (t.request->deadline) t.deadline_at = started + *t.request->deadline;
    curl_multi_add_handle(multi, t.easy);
    ++pending;
  }

  while (pending > 0) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      const CURLcode rc = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      finish(*t, rc);
      --pending;
    }
    const auto now = std::chrono::steady_clock::now();
    auto wait = std::chrono::milliseconds(1000);
    for (auto& owned : transfers) {
      Transfer& t = *owned;
      if (t.outcome || !t.deadline_at) continue;
      if (now >= *t.deadline_at) {
        curl_multi_remove_handle(multi, t.easy);
        t.outcome = std::unexpected(t.make_error(
            Error::Kind::Deadline, cat("no complete answer from url (", t.current_url(), ") within ",
                                       duration_text(*t.request->deadline))));
        --pending;
      } else {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*t.deadline_at - now));
      }
    }
    if (pending == 0) break;
    for (auto& owned : transfers) {
      Transfer& t = *owned;
      if (t.outcome || t.sent_told || !t.sink || !t.sink->on_sent) continue;
      if (t.head.status != 0) {
        t.sent_told = true;  // the answer has begun: too late to get ahead of it
        continue;
      }
      long sent = 0;
      if (curl_easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK || sent <= 0) continue;
      t.sent_told = true;
      call_guarded([&] {
        t.sink->on_sent();
        return true;
      });
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // Every transfer is finished and detached; keep the handles of those that ended cleanly for
  // the next call on this multi handle and release the others, before another thread can
  // borrow it. A handle that failed or was cut off is never used again.
  for (auto& t : transfers) {
    if (!t->easy) continue;
    if (t->reusable && slot.spare.size() < Client::Pool::kSpareHandles) {
      scrub(t->easy);
      slot.spare.push_back({t->easy, t->trusting});
    } else {
      curl_easy_cleanup(t->easy);
    }
    t->easy = nullptr;
  }
  state.pool->give_back(std::move(slot));
}

std::unique_ptr<Transfer> prepare(const Client::State& state, const Request& request,
                                  const BodySink* sink) {
  auto t = std::make_unique<Transfer>();
  t->state = &state;
  t->request = &request;
  t->sink = sink;
  return t;
}

}  // namespace

Result<Client> Client::create(ClientSettings settings) {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return fail("TLS support is not available");

  auto state = std::make_shared<State>();
  const Transport transport = transport_settings();

  // The system store, then the extra CA; libcurl reports where its default bundle and folder
  // live. Every client of the process checks against one store parsed from them, so no
  // connection decodes the system bundle again. Without a readable system bundle (and no extra
  // CA) libcurl's own default stays.
  std::string bundle, folder;
  if (CURL* probe = curl_easy_init()) {
    char* default_file = nullptr;
    char* default_folder = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &default_file) == CURLE_OK && default_file)
      if (auto system = read_file(default_file)) bundle = std::move(*system);
    if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &default_folder) == CURLE_OK && default_folder)
      folder = default_folder;
    curl_easy_cleanup(probe);
  }
  if (!transport.extra_ca_file.empty()) {
    auto extra = read_file(transport.extra_ca_file);
    if (!extra) return fail(extra.error());
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
    bundle += *extra;
  }
  if (!bundle.empty()) {
    state->trust = trust_store_of(bundle, folder);
    if (!state->trust && !transport.extra_ca_file.empty()) return fail("no certificate could be read from the CA files");
  }
  auto pool = pool_of(settings, transport, bundle);
  if (!pool) return fail(pool.error());
  state->pool = std::move(*pool);
  return Client(std::move(state));
}

const ClientSettings& Client::settings() const { return state_->settings(); }

bool Client::shares_pool_with(const Client& other) const { return state_->pool == other.state_->pool; }

void release_idle_caches() {
  X509_STORE* store = nullptr;
  std::string bundle;
  {
    TrustCache& cache = trust_cache();
    std::lock_guard lock(cache.mutex);
    std::swap(store, cache.store);
    bundle.swap(cache.bundle);
  }
  X509_STORE_free(store);  // freed here only when no live client holds it
  std::vector<std::shared_ptr<Client::Pool>> pools;
  {
    PoolRegistry& registry = pool_registry();
    std::lock_guard lock(registry.mutex);
    pools = registry.pools;
  }
  for (const auto& pool : pools) pool->close_idle();
}

Outcome Client::send(const Request& request) const {
  Transfers one;
  one.push_back(prepare(*state_, request, nullptr));
  run(*state_, one);
  return std::move(*one.front()->outcome);
}

Outcome Client::stream(const Request& request, const BodySink& sink) const {
  Transfers one;
  one.push_back(prepare(*state_, request, &sink));
  run(*state_, one);
  return std::move(*one.front()->outcome);
}

std::vector<Outcome> Client::send_all(std::span<const Request> requests) const {
  Transfers transfers;
  transfers.reserve(requests.size());
  for (const auto& r : requests) transfers.push_back(prepare(*state_, r, nullptr));
  run(*state_, transfers);
  std::vector<Outcome> out;
  out.reserve(transfers.size());
  for (auto& t : transfers) out.push_back(std::move(*t->outcome));
  return out;
}

Outcome Client::download_to_file(const Request& request, const std::filesystem::path& target) const {
  std::ofstream file;
  bool opened = false;
  bool write_failed = false;
  BodySink sink;
  sink.on_head = [&](const Response& head) {
    if (!head.success()) return true;  // answered to the caller with no file written
    file.open(target, std::ios::binary | std::ios::trunc);
    opened = static_cast<bool>(file);
    write_failed = !opened;
    return opened;
  };
  sink.on_body = [&](std::string_view chunk) {
    if (!opened) return true;
    file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    write_failed = !file;
    return !write_failed;
  };
  Outcome outcome = stream(request, sink);
  if (opened) {
    file.close();
    if (!file) write_failed = true;
  }
  if (opened && (!outcome || write_failed)) {
    std::error_code ec;
    std::filesystem::remove(target, ec);  // never leave a partial file behind
  }
  if (outcome && write_failed) {
    Error e;
    e.kind = Error::Kind::Refused;
    e.status = outcome->status;
    e.text = cat("cannot write ", target.string(), ": ", std::strerror(errno));
    return std::unexpected(std::move(e));
  }
  return outcome;
}

}  // namespace tarvelin::http
