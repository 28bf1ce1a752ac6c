#pragma once
// Mirror lists and fetching a document from all of them at once.
//
// A mirror list is an ordered list of absolute URLs; list order is preference order and
// decides every tie: the answer is the first mirror in the list that succeeded, never the
// first to arrive. Every request of one fetch carries the same cache-busting stamp (the
// query key `t`). The fetches of one call run concurrently on the calling thread, each
// with its own time limit, and the call waits for all of them. Nothing here fails with an
// error: every problem is logged under `Tarvelin::utils::mirrors` and counts as "none" for
// that mirror. The calls block their thread for up to the time limit: run them on the
// blocking pool or a task thread, never on the event-loop thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/result.hpp"
#include "utils/signing.hpp"

namespace tarvelin::utils {

// Limits of each single fetch. Bodies are capped so a broken or hostile mirror cannot
// exhaust memory; a longer body is a failed mirror.
struct FetchLimits {
  std::chrono::milliseconds time{std::chrono::seconds(12)};
  std::size_t max_bytes = std::size_t{16} << 20;
};

// Configured URLs (trimmed, "https://" only, first occurrence kept), then the defaults as
// they stand, each unless already present.
std::vector<std::string> merge_mirrors(const std::vector<std::string>& configured,
                                       const std::vector<std::string>& defaults);

// Addresses of a document on the maker's two document hosts: the download host
// ("https://<download_host><path>") and the raw-content mirror of the maker's repository
// ("https://<github_raw_host>/<github_owner>/<github_repo>/main<path>"). `path` begins with "/".
std::string download_host_url(std::string_view path);
std::string raw_content_url(std::string_view path);

// Whole Unix seconds now (0 before the epoch), read once per fetch by the caller.
std::uint64_t mirror_stamp();

// The URL with "t=<stamp>" added ("&" when its query already has a "?", else "?"), placed
// before a "#fragment" so the stamp stays part of what is requested.
std::string cache_busted(std::string_view url, std::uint64_t stamp);

// The URL cut before its first "?" or "#", followed by ".sig".
std::string signature_url(std::string_view url);

// One GET of `fetch_url`; logs name `mirror_url`.
std::optional<std::string> fetch_text(const http::Client& client, const std::string& fetch_url,
                                      const std::string& mirror_url, const FetchLimits& limits = {});

// One GET of the cache-busted `url`; a passed time limit is not logged.
std::optional<std::string> fetch_fresh_text(const http::Client& client, const std::string& url,
                                            std::uint64_t stamp, const FetchLimits& limits = {});

struct SignedText {
  std::string url;
  std::string document;
  std::optional<std::string> signature;
};
// The document and its ".sig" companion, fetched at the same time; none when the document
// failed (a signature that did arrive is dropped).
std::optional<SignedText> fetch_with_signature(const http::Client& client, const std::string& url,
                                               std::uint64_t stamp, const FetchLimits& limits = {});

struct MirrorText {
  std::string body;
  std::string mirror_url;  // without the cache-buster
};
std::optional<MirrorText> fetch_text_from_mirrors(const http::Client& client,
                                                  const std::vector<std::string>& mirrors,
                                                  std::uint64_t stamp, const FetchLimits& limits = {});

// Checks a document's text against the text of its ".sig" companion; answers the key id
// that verified it, or the reason it did not.
using SignatureCheck = std::function<Result<std::string>(std::string_view document, std::string_view signature)>;

struct VerifiedText {
  std::string mirror_url;
  std::string document;
  std::string signature;
  std::string key_id;
};
std::optional<VerifiedText> fetch_signed_from_mirrors(const http::Client& client,
                                                      const std::vector<std::string>& mirrors,
                                                      const SignatureCheck& check, std::uint64_t stamp,
                                                      const FetchLimits& limits = {});
// The same with the detached-signature check against `keyring`.
std::optional<VerifiedText> fetch_signed_from_mirrors(const http::Client& client,
                                                      const std::vector<std::string>& mirrors,
                                                      const Keyring& keyring, std::uint64_t stamp,
                                                      const FetchLimits& limits = {});

}  // namespace tarvelin::utils
