#pragma once
// The page's files, embedded in the executable at build time and compressed with Brotli, and
// the one algorithm that answers the web view's requests from them.
//
// GTK-free on purpose: the window's custom scheme and the test page host serve the same
// table through `serve_asset`, so both show the page exactly as shipped.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::assets {

// One file of the built page. `path` is absolute ("/index.html"); `brotli` holds the file's
// bytes compressed with Brotli. The table is sorted by path bytes.
struct AssetEntry {
  std::string_view path;
  std::string_view brotli;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // "'sha256-<base64>'" of each script file, the page script first.
  std::span<const std::string_view> script_hashes;

  const AssetEntry* find(std::string_view path) const;
};

// The table made from the page build by the build (read-only, lives for the process).
const AssetTable& embedded_assets();

// What the document's style and script elements carry where a fresh nonce goes.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TARVELIN_STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__TARVELIN_SCRIPT_NONCE__";

struct AssetAnswer {
  std::string key;                      // the table key that answered ("/index.html")
  std::string content_type;             // "text/html", "text/javascript", ...
  std::string body;                     // the decompressed (and, for HTML, rewritten) bytes
  std::string content_security_policy;  // only for HTML answers, else empty
};

// Answers a request path of the page origin: drops one trailing "/", percent-decodes
// (invalid UTF-8 replaced), tries the path, path + ".html", path + "/index.html" and finally
// "index.html". An HTML answer gets fresh nonces and the policy `policy` (one directive per
// "; " part) extended with them and the table's script hashes. Fails only when the table has
// no page document or an entry does not decompress.
Result<AssetAnswer> serve_asset(const AssetTable& table, std::string_view request_path,
                                std::string_view policy);

// Decodes %XX escapes (a malformed escape stays as written); invalid UTF-8 in the result is
// replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The content type of a table key, by its extension.
std::string_view content_type_for(std::string_view key);

// Brotli-decompresses one entry.
Result<std::string> decompress(std::string_view brotli);

}  // namespace tarvelin::assets
