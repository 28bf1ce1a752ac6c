/*
 * Fetches text documents from interchangeable mirrors, with or without a detached signature beside
 * each document. Requests are built with the caller's limits, usually with a time stamp in the
 * query, and each outcome is then judged into either a text or nothing. Where several mirrors are
 * asked, their requests go out as one batch and list order, not speed, decides which answer wins.
 * The signed path also runs the caller's check and returns a document only once that check has
 * accepted it.
 */
#include "utils/mirrors.hpp"

#include <algorithm>

#include "core/build_settings.hpp"
#include "core/clock.hpp"
#include "core/http_text.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"

namespace tarvelin::utils {
namespace {

constexpr std::string_view kTarget = "Tarvelin::utils::mirrors";


http::Request text_request(std::string url, const FetchLimits& limits) {
  http::Request r;
  r.url = std::move(url);
  r.deadline = limits.time;
  r.max_body = limits.max_bytes;
  return r;
}

// Judges one exchange: logs what went wrong and answers the body text on a 2xx status.
std::optional<std::string> judge(const http::Outcome& outcome, std::string_view logged_url,
                                 const FetchLimits& limits, bool log_time_limit) {
  if (!outcome) {
    const http::Error& e = outcome.error();
    switch (e.kind) {
      case http::Error::Kind::Send:
      case http::Error::Kind::Refused:
        log::debug(kTarget, cat("[Mirrors] ", logged_url, " недоступен: ", e.text));
        break;
      case http::Error::Kind::Deadline:
        // Callers choose whether running out of time is logged; the answer is empty either way.
        if (log_time_limit)
          log::debug(kTarget, cat("[Mirrors] ", logged_url, " не ответил за ", http::duration_text(limits.time)));
        break;
      case http::Error::Kind::TooLarge:
        log::debug(kTarget, cat("[Mirrors] ", logged_url, " прислал ответ длиннее ", limits.max_bytes, " байт, пропущен"));
        break;
      case http::Error::Kind::Body:
        break;  // a body that cannot be read is simply no answer
    }
    return std::nullopt;
  }
  if (!outcome->success()) {
    log::debug(kTarget, cat("[Mirrors] ", logged_url, " вернул ", outcome->status_text));
    return std::nullopt;
  }
  // A missing Content-Type is passed on as empty text, so decoding still takes place.
  return http::decode_text(outcome->body, outcome->header("Content-Type").value_or(""));
}

}  // namespace

std::vector<std::string> merge_mirrors(const std::vector<std::string>& configured,
                                       const std::vector<std::string>& defaults) {
  std::vector<std::string> out;
  auto present = [&](std::string_view s) { return std::find(out.begin(), out.end(), s) != out.end(); };
  for (const auto& text : configured) {
    std::string_view t = text::trim(text);
    if (!t.starts_with("https://") || present(t)) continue;
    out.emplace_back(t);
  }
  for (const auto& d : defaults)
    if (!present(d)) out.push_back(d);
  return out;
}

std::string download_host_url(std::string_view path) {
  return cat("https://", build_settings().download_host, path);
}

// `path` must bring its own leading "/", since nothing is put between "main" and it.
std::string raw_content_url(std::string_view path) {
  const BuildSettings& s = build_settings();
  return cat("https://", s.github_raw_host, "/", s.github_owner, "/", s.github_repo, "/main", path);
}

std::uint64_t mirror_stamp() {
  const auto since = clock().wall_now().time_since_epoch();
  // A clock set before 1970 gives 0; a negative count cast to unsigned would become a huge stamp.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string cache_busted(std::string_view url, std::uint64_t stamp) {
  const auto hash = url.find('#');
  std::string_view before = url.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
  const char* joiner = before.find('?') == std::string_view::npos ? "?" : "&";
  return cat(before, joiner, "t=", stamp, fragment);
}

std::string signature_url(std::string_view url) {
  return cat(url.substr(0, url.find_first_of("?#")), ".sig");
}

// Requests `fetch_url` exactly as given, adding no stamp; `mirror_url` serves only as the name in
// the log.
std::optional<std::string> fetch_text(const http::Client& client, const std::string& fetch_url,
                                      const std::string& mirror_url, const FetchLimits& limits) {
  return judge(client.send(text_request(fetch_url, limits)), mirror_url, limits, true);
}

std::optional<std::string> fetch_fresh_text(const http::Client& client, const std::string& url,
                                            std::uint64_t stamp, const FetchLimits& limits) {
  // The log gets the address without its stamp, and a time limit passes silently here.
  return judge(client.send(text_request(cache_busted(url, stamp), limits)), url, limits, false);
}

namespace {

// Fetches every mirror's document and signature at once; answers them in list order.
std::vector<std::optional<SignedText>> fetch_signed_texts(const http::Client& client,
                                                          const std::vector<std::string>& urls,
                                                          std::uint64_t stamp, const FetchLimits& limits) {
  // Each mirror takes two neighbouring slots, document then signature, so mirror 1 owns outcomes 2
  // and 3. The loop below relies on this layout; change both together.
  std::vector<http::Request> requests;
  requests.reserve(urls.size() * 2);
  for (const auto& url : urls) {
    requests.push_back(text_request(cache_busted(url, stamp), limits));
    requests.push_back(text_request(cache_busted(signature_url(url), stamp), limits));
  }
  auto outcomes = client.send_all(requests);
  std::vector<std::optional<SignedText>> out;
  out.reserve(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    auto document = judge(outcomes[2 * i], urls[i], limits, false);
    auto signature = judge(outcomes[2 * i + 1], signature_url(urls[i]), limits, false);
    // A failed document leaves an empty entry, which keeps the results aligned with `urls`. A
    // failed signature does not discard the document: it is passed on as absent for the caller to
    // judge.
    if (!document) out.emplace_back();
    else out.push_back(SignedText{urls[i], std::move(*document), std::move(signature)});
  }
  return out;
}

}  // namespace

std::optional<SignedText> fetch_with_signature(const http::Client& client, const std::string& url,
                                               std::uint64_t stamp, const FetchLimits& limits) {
  // One address yields exactly one entry, so front() always has something to take.
  return std::move(fetch_signed_texts(client, {url}, stamp, limits).front());
}

std::optional<MirrorText> fetch_text_from_mirrors(const http::Client& client,
                                                  const std::vector<std::string>& mirrors,
                                                  std::uint64_t stamp, const FetchLimits& limits) {
  if (mirrors.empty()) return std::nullopt;
  std::vector<http::Request> requests;
  requests.reserve(mirrors.size());
  for (const auto& url : mirrors) requests.push_back(text_request(cache_busted(url, stamp), limits));
  auto outcomes = client.send_all(requests);
  std::optional<MirrorText> first;
  for (std::size_t i = 0; i < mirrors.size(); ++i) {
    auto body = judge(outcomes[i], mirrors[i], limits, true);
    // The loop runs on after the first usable body so that failures of later mirrors are logged
    // too; their texts are dropped.
    if (body && !first) first = MirrorText{std::move(*body), mirrors[i]};
  }
  return first;
}

std::optional<VerifiedText> fetch_signed_from_mirrors(const http::Client& client,
                                                      const std::vector<std::string>& mirrors,
                                                      const SignatureCheck& check, std::uint64_t stamp,
                                                      const FetchLimits& limits) {
  if (mirrors.empty()) return std::nullopt;
  auto copies = fetch_signed_texts(client, mirrors, stamp, limits);
  for (auto& copy : copies) {
    // Nothing is logged here because the document's failure has already been through `judge`.
    if (!copy) continue;
    if (!copy->signature) {
      log::warn(kTarget, cat("[Mirrors] ", copy->url, " без подписи, пропущен"));
      continue;
    }
    // The check gets the decoded text, the same text that is returned. Both strings are moved out
    // only after it succeeds; a rejected copy just passes the turn to the next mirror.
    auto key_id = check(copy->document, *copy->signature);
    if (!key_id) {
      log::warn(kTarget, cat("[Mirrors] ", copy->url, " не прошёл проверку подписи: ", key_id.error()));
      continue;
    }
    return VerifiedText{copy->url, std::move(copy->document), std::move(*copy->signature), std::move(*key_id)};
  }
  return std::nullopt;
}

std::optional<VerifiedText> fetch_signed_from_mirrors(const http::Client& client,
                                                      const std::vector<std::string>& mirrors,
                                                      const Keyring& keyring, std::uint64_t stamp,
                                                      const FetchLimits& limits) {
  // The lambda holds the keyring by reference, which suffices because the check is only called
  // before this call returns.
  return fetch_signed_from_mirrors(
      client, mirrors,
      [&keyring](std::string_view document, std::string_view signature) {
        return verify_detached_signature(keyring, document, signature);
      },
      stamp, limits);
}

}  // namespace tarvelin::utils
