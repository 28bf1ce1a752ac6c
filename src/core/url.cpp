/*
 * Turns an absolute URL into a normalised scheme, host, path with query and full href, and
 * separately escapes text for use as a query value. parse trims the text, lets libcurl split it,
 * then rewrites the pieces: the host through ICU's IDNA mapping unless it is in brackets, the path
 * and query through the two-argument percent_encode. The href is put together last, from those
 * finished pieces plus the user information and port. A failed step gives a short reason instead
 * of the parts.
 */
#include "core/url.hpp"

#include <curl/curl.h>
#include <memory>
#include <optional>
#include <unicode/uidna.h>

#include "core/strings.hpp"
#include "core/text.hpp"

namespace tarvelin::url {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// A part of the parsed URL, or none when the URL lacks it.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  // libcurl reports an absent part as an error code, which becomes none here. The string it hands
  // out belongs to the caller, hence the copy and the curl_free.
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// Leading and trailing C0 controls and spaces are not part of a URL.
std::string_view strip_c0_and_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// Percent-encodes the bytes a browser would: everything outside printable ASCII plus the
// characters of `extra`. Existing "%XX" escapes are kept as they are.
std::string percent_encode(std::string_view s, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    // "%" is printable and in neither set that parse passes as extra, so "é%20" becomes
    // "%C3%A9%20" and an escape is not encoded twice.
    if (b <= 0x20 || b >= 0x7F || extra.find(ch) != std::string_view::npos) {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Domain to ASCII with the web's options: non-transitional UTS #46 mapping (which also
// lower-cases), no hyphen or DNS length rules.
Result<std::string> domain_to_ascii(std::string_view host) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return fail("IDNA unavailable");
  // If the ASCII form does not fit this buffer, ICU sets a failure status and the host is refused,
  // not cut short.
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  // ICU reports problems with the name itself in info.errors while status can still be a success,
  // so both are tested below. The bits listed here are tolerated; any other one refuses the host.
  constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0 || n <= 0) return fail("invalid host");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

Result<Parts> parse(std::string_view text) {
  const std::string input(strip_c0_and_space(text));
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  // Any scheme parses; callers decide which they accept.
  const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));

  Parts parts;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  auto path = part(handle.get(), CURLUPART_PATH);
  if (!scheme || !host || host->empty()) return fail("no host");
  parts.scheme = text::ascii_lower(*scheme);

  // A bracketed host is an IPv6 address, not a domain name, so it skips the IDNA mapping and only
  // has its letters lower-cased.
  if (host->front() == '[') {
    parts.host = text::ascii_lower(*host);
  } else {
    auto ascii = domain_to_ascii(*host);
    if (!ascii) return fail(ascii.error());
    parts.host = std::move(*ascii);
  }

  // The path and the query escape different characters: "{" is encoded in the path but stays in
  // the query, and "'" the other way round.
  parts.path_and_query = percent_encode(path && !path->empty() ? *path : "/", "\"<>`{}");
  if (auto query = part(handle.get(), CURLUPART_QUERY)) {
    parts.path_and_query += '?';
    parts.path_and_query += percent_encode(*query, "\"<>'");
  }

  parts.href = parts.scheme + "://";
  if (auto user = part(handle.get(), CURLUPART_USER)) {
    parts.href += *user;
    if (auto password = part(handle.get(), CURLUPART_PASSWORD)) parts.href += ":" + *password;
    parts.href += "@";
  }
  parts.href += parts.host;
  if (auto port = part(handle.get(), CURLUPART_PORT)) {
    // The port is dropped only when it belongs to this scheme: "https" with 443 loses it, "http"
    // with 443 keeps it.
    const bool is_default = (parts.scheme == "https" && *port == "443") || (parts.scheme == "http" && *port == "80");
    if (!is_default) parts.href += ":" + *port;
  }
  parts.href += parts.path_and_query;
  return parts;
}

// Unlike the two-argument overload, this one also encodes "%", so text that is already escaped
// gets escaped again: "a b" gives "a%20b", and a second pass gives "a%2520b".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool stays = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (stays) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

}  // namespace tarvelin::url
