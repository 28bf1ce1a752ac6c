/*
 * Answers page requests from a sorted table of compressed files. A request path is normalised,
 * tried against a short list of keys, and the entry found is decompressed into a fresh string.
 * HTML is then rewritten: each nonce placeholder gets its own random number, and the same numbers
 * go into the policy sent with that answer, so body and policy belong together and must not be
 * mixed between answers. The table is only read, and no state is kept between requests.
 */
#include "main/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <brotli/decode.h>
#include <unicode/unistr.h>

#include "core/strings.hpp"
#include "main/page_policy.hpp"
#include "platform/files.hpp"

namespace tarvelin::assets {
namespace {

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for anything else.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A random unsigned 64-bit number from the operating system's source, in decimal.
std::string fresh_nonce() {
  std::uint64_t value = 0;
  // Retries until the system delivers, so a predictable zero is never used as a nonce; the call
  // does not return while the source keeps failing.
  while (!platform::random_bytes(&value, sizeof value)) {
  }
  return std::to_string(value);
}

// Replaces every occurrence of `placeholder` by its own fresh nonce, in document order.
std::vector<std::string> fill_nonces(std::string& document, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = document.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(fresh_nonce());
    document.replace(at, placeholder.size(), nonces.back());
    // Continues behind the inserted number, so replaced text is not searched again.
    at += nonces.back().size();
  }
  return nonces;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view path) const {
  // Binary search, so entries out of byte order could be missed.
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries.end() || it->path != path) return nullptr;
  return &*it;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%41" becomes "A", while a trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Bytes are collected first because one character may span several escapes: "%D0%9F" gives
        // 208 and 159, which together form one Cyrillic letter. Decoding happens once, so "%2541"
        // yields "%41".
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  std::string out;
  icu::UnicodeString::fromUTF8(bytes).toUTF8String(out);
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},        {".webp", "image/webp"},
      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},     {".ttf", "font/ttf"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},     {".json", "application/json"},
      {".txt", "text/plain"},        {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes) {
    // The comparison is case-sensitive, so ".PNG" falls through to the generic type.
    if (ends_with(key, ext)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress(std::string_view brotli) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("brotli: out of memory");
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(brotli.data());
  std::size_t avail_in = brotli.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round empties up to 64 KiB into the output. Truncated or empty input makes the decoder
  // ask for more, which ends the loop and counts as corrupt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::array<std::uint8_t, 64 * 1024> chunk;
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
  }
  // Released before the result is tested, so both exits free the decoder.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt asset");
  return out;
}

Result<AssetAnswer> serve_asset(const AssetTable& table, std::string_view request_path,
                                std::string_view policy) {
  // "/" becomes empty here and then "index.html"; "/news/" becomes "/news".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  const std::string candidates[] = {cat("/", path), cat("/", path, ".html"),
                                    cat("/", path, "/index.html"), std::string("/index.html")};
  const AssetEntry* hit = nullptr;
  for (const auto& key : candidates) {
    // The first hit wins. For "/news" the keys are "/news", "/news.html", "/news/index.html" and
    // "/index.html", so an unknown path gets the main page rather than a failure.
    if ((hit = table.find(key))) break;
  }
  if (!hit) return fail("the page has no index.html");

  auto body = decompress(hit->brotli);
  if (!body) return fail(cat(body.error(), " ", hit->path));

  AssetAnswer answer;
  answer.key = std::string(hit->path);
  answer.content_type = std::string(content_type_for(hit->path));
  answer.body = std::move(*body);
  // Judged by the key that answered, not by the path requested, so a fallback to the main page
  // also gets its nonces and policy.
  if (ends_with(hit->path, ".html")) {
    auto style_nonces = fill_nonces(answer.body, kStyleNoncePlaceholder);
    auto script_nonces = fill_nonces(answer.body, kScriptNoncePlaceholder);
    std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
    answer.content_security_policy = page::with_sources(policy, style_nonces, script_nonces, hashes);
  }
  return answer;
}

}  // namespace tarvelin::assets
