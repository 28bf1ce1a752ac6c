/*
 * Walks the release sources in order and returns the first record that parses and names a tag. One
 * HTTP client serves the whole lookup. Each answer passes a transport, status, JSON and tag check
 * in turn, and failing one logs a warning and moves on to the next source. A caller's watch
 * follows just the first exchange, which then runs as a stream instead of a plain send.
 */
#include "utils/fetchmanifest.hpp"

#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"

namespace tarvelin::utils {

namespace {

constexpr std::string_view kTarget = kFetchManifestTarget;

Result<http::Client> release_client() {
  http::ClientSettings settings;
  settings.user_agent = std::string(kReleaseUserAgent);
  settings.connect_timeout = kReleaseConnectTimeout;
  settings.total_timeout = std::chrono::seconds(20);
  return http::Client::create(std::move(settings));
}

// One exchange whose progress `watch` follows: the same request and body as a plain send.
http::Outcome send_watched(const http::Client& client, const http::Request& request, const FirstSourceWatch& watch) {
  std::string body;
  // Set when the sink reports a status, so the fallback after the stream does not report the same
  // exchange again.
  bool answered = false;
  http::BodySink sink;
  sink.on_status = [&](long status) {
    answered = true;
    if (watch.on_answer) watch.on_answer(status, nullptr);
  };
  sink.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  if (watch.on_sent) watch.on_sent();
  http::Outcome outcome = client.stream(request, sink);
  // The stream ended without the sink seeing a status: a successful outcome still supplies its
  // own, a failed one passes its error along.
  if (!answered && watch.on_answer) {
    if (outcome) watch.on_answer(outcome->status, nullptr);
    else watch.on_answer(outcome.error().status, &outcome.error());
  }
  // The sink took the chunks, so the gathered text is put back for the caller to parse; after a
  // failure the partial text is dropped.
  if (outcome) outcome->body = std::move(body);
  return outcome;
}

}  // namespace

std::vector<std::string> release_sources() {
  const auto& s = build_settings();
  const std::string repo = cat(s.github_owner, "/", s.github_repo);
  // Order matters: the first entry is the one a watch reports on.
  return {
      cat("https://", s.github_api_host, "/repos/", repo, "/releases/latest"),
      cat("https://", s.github_raw_host, "/", repo, "/main/latest.json"),
      cat("https://", s.download_host, "/latest.json"),
  };
}

std::string release_request_url(std::string_view source, std::uint64_t unix_seconds) {
  const std::string& api_host = build_settings().github_api_host;
  if (!api_host.empty() && source.find(api_host) != std::string_view::npos) return std::string(source);
  return cat(source, "?t=", std::to_string(unix_seconds));
}

std::uint64_t unix_seconds_now() {
  const auto since = clock().wall_now().time_since_epoch();
  // A negative count would wrap to a huge value in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string release_version_text(std::string_view tag_name) {
  while (!tag_name.empty() && (tag_name.front() == 'v' || tag_name.front() == 'V')) tag_name.remove_prefix(1);
  // Trimming comes after the prefix loop, so "v1.4.0 " gives "1.4.0".
  return std::string(text::trim(tag_name));
}

std::optional<GithubRelease> fetch_release_info(const FirstSourceWatch* watch) {
  auto client = release_client();
  // Ends the lookup with no log line and neither watch callback called.
  if (!client) return std::nullopt;
  bool first = true;
  for (const std::string& source : release_sources()) {
    http::Request request;
    request.url = release_request_url(source, unix_seconds_now());
    request.max_body = kReleaseRecordLimit;
    auto outcome = first && watch ? send_watched(*client, request, *watch) : client->send(request);
    // Cleared before the checks, since each of them can continue to the next source.
    first = false;
    if (!outcome) {
      const auto kind = outcome.error().kind;
      if (kind != http::Error::Kind::Body && kind != http::Error::Kind::TooLarge) {
        log::warn(kTarget, cat("[Update] ", source, " недоступен: ", outcome.error().text));
      } else {
        // A status arrived but the body broke off: the body could not be read.
        log::warn(kTarget, cat("[Update] Неразбираемый ответ с ", source, ": ", outcome.error().text));
      }
      continue;
    }
    if (!outcome->success()) {
      log::warn(kTarget, cat("[Update] ", source, " ответил ", http::status_text(outcome->status)));
      continue;
    }
    auto release = json::read<GithubRelease>(outcome->body);
    if (!release) {
      log::warn(kTarget, cat("[Update] Неразбираемый ответ с ", source, ": ", release.error()));
      continue;
    }
    if (release->tag_name.empty()) {
      log::warn(kTarget, cat("[Update] Пустой ответ с ", source));
      continue;
    }
    log::info(kTarget, cat("[Update] Сведения о выпуске получены с ", source));
    return std::move(*release);
  }
  log::error(kTarget, "[Update] Ни один источник сведений о выпуске не ответил");
  return std::nullopt;
}

}  // namespace tarvelin::utils
