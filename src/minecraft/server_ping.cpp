/*
 * Builds an ordered source list, asks the sources concurrently and turns the first usable answer
 * in that order into a record. fetch_server_status makes one SourceQuery per source, posts each to
 * the blocking pool and then calls take in list order, which either runs the query on the fetch's
 * own thread or waits for the pool thread that claimed it. query_status_source does the request
 * and the parsing, and status_from_document fills the record member by member.
 */
#include "minecraft/server_ping.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <asio/post.hpp>

#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/gate_base.hpp"
#include "utils/mirrors.hpp"

namespace tarvelin::minecraft {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = "Tarvelin::minecraft::server_ping";
constexpr auto kSourceLimit = 5s;
constexpr std::size_t kMaxDocumentBytes = std::size_t{1} << 20;

http::ClientSettings status_client_settings() {
  http::ClientSettings s;
  s.user_agent = "Tarvelin Launcher";
  s.connect_timeout = 5s;
  s.total_timeout = 600s;
  return s;
}

std::vector<std::string> builtin_sources() {
  const BuildSettings& s = build_settings();
  return {cat(s.gate_base, kServerStatusPath),
          cat("https://", s.github_raw_host, "/", s.github_owner, "/", s.github_repo, "/main/server-status.json"),
          cat("https://", s.download_host, "/server-status.json")};
}

// One source's request. Whoever comes first runs it: a pool thread, or the fetch itself when
// it reaches this source's turn before any pool thread has taken it, so a fetch that runs on
// a busy pool never waits for that same pool.
class SourceQuery {
 public:
  SourceQuery(http::Client client, std::string request_url, std::string source)
      : client_(std::move(client)), request_url_(std::move(request_url)), source_(std::move(source)),
        answer_(promise_.get_future()) {}

  void run() {
    // The exchange lets exactly one caller through; a later one returns at once, possibly while
    // the first is still sending, so returning from here does not mean that the answer is ready.
    if (claimed_.exchange(true)) return;
    std::optional<ServerStatusInfo> found;
    try {
      found = query_status_source(client_, request_url_, source_);
    } catch (...) {
      // A source that fails in any way only leaves the race.
    }
    // Reached after an exception too, with `found` still empty: a claimed query that never set its
    // promise would leave take waiting for ever.
    promise_.set_value(std::move(found));
  }

  std::optional<ServerStatusInfo> take() {
    // Does the work here if no pool thread has claimed it, otherwise get waits for the one that
    // has. The future gives its value once, so take may be called only once per query.
    run();
    return answer_.get();
  }

 private:
  http::Client client_;
  std::string request_url_;
  std::string source_;
  std::atomic<bool> claimed_{false};
  std::promise<std::optional<ServerStatusInfo>> promise_;
  // Declared after promise_ because members are initialised in declaration order and this one is
  // made from the promise.
  std::future<std::optional<ServerStatusInfo>> answer_;
};

std::uint32_t low_32_bits_or_zero(const json::Value* member) {
  // A missing member or one of another kind gives 0. A larger unsigned value keeps its low half:
  // 4294967301 is 2^32 + 5 and gives 5.
  if (!member || member->kind != json::Kind::Unsigned) return 0;
  return static_cast<std::uint32_t>(member->unsigned_value);
}

}  // namespace

std::vector<std::string> status_sources(const std::vector<std::string>& caller_sources) {
  std::vector<std::string> sources = utils::merge_mirrors(caller_sources, {});
  const std::string service = gate_url(kServerStatusPath);
  // A caller that lists the service itself thereby chooses its place; otherwise it goes to the
  // front and is asked for its answer first.
  if (std::find(sources.begin(), sources.end(), service) == sources.end()) sources.insert(sources.begin(), service);
  for (auto& builtin : builtin_sources()) {
    if (std::find(sources.begin(), sources.end(), builtin) == sources.end()) sources.push_back(std::move(builtin));
  }
  return sources;
}

ServerStatusInfo status_from_document(const json::Value& document, std::string source) {
  ServerStatusInfo info;
  info.source = std::move(source);
  if (!document.is_object()) return info;
  if (const auto* state = document.find("state"); state && state->is_string()) info.state = state->text;
  // Any other text, "on" included, leaves the default "on" in place.
  if (const auto* mode = document.find("mode"); mode && mode->is_string() && (mode->text == "tech" || mode->text == "off")) {
    info.mode = mode->text;
  }
  info.players = low_32_bits_or_zero(document.find("players"));
  info.max = low_32_bits_or_zero(document.find("max"));
  if (const auto* note = document.find("note"); note && note->is_string()) info.note = note->text;
  if (const auto* guard = document.find("guard"); guard && guard->kind == json::Kind::Bool) info.guard = guard->boolean;
  return info;
}

std::optional<ServerStatusInfo> query_status_source(const http::Client& client, const std::string& request_url,
                                                    const std::string& source) {
  http::Request request;
  request.url = request_url;
  request.timeout = kSourceLimit;
  request.max_body = kMaxDocumentBytes;
  auto outcome = client.send(request);
  if (!outcome || !outcome->success()) return std::nullopt;
  auto document = json::parse(outcome->body);
  if (!document) return std::nullopt;
  return status_from_document(*document, source);
}

ServerStatusInfo fetch_server_status(const std::vector<std::string>& caller_sources) {
  auto client = http::Client::create(status_client_settings());
  if (!client) return ServerStatusInfo{};
  const std::vector<std::string> sources = status_sources(caller_sources);
  const std::uint64_t stamp = utils::mirror_stamp();

  std::vector<std::shared_ptr<SourceQuery>> queries;
  queries.reserve(sources.size());
  for (const auto& source : sources) {
    // The cache-busted address is only requested; the plain one goes along to be recorded as the
    // answer's source.
    auto query = std::make_shared<SourceQuery>(*client, utils::cache_busted(source, stamp), source);
    // The task holds its own reference, so a query still running or queued when the fetch returns
    // stays alive until it ends.
    asio::post(runtime::blocking_pool(), [query] { query->run(); });
    queries.push_back(std::move(query));
  }
  for (const auto& query : queries) {
    if (auto info = query->take()) {
      log::debug(kTarget, cat("[Server] состояние с ", info->source));
      return std::move(*info);
    }
  }
  log::info(kTarget, "[Server] ни один источник состояния не ответил");
  return ServerStatusInfo{};
}

}  // namespace tarvelin::minecraft
