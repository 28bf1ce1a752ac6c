/*
 * Turns body bytes into UTF-8 by choosing one of two decoders. `decode_text` tests the leading
 * bytes first and turns to the media type only when no mark has settled the matter; `charset_of`
 * extracts the label and `convert` hands it to ICU, passing through UTF-16 on the way. UTF-8 input
 * skips ICU for the lossy decoder, which is also the last resort when a conversion fails, so the
 * caller gets text rather than an error.
 */
#include "core/http_text.hpp"

#include "core/text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tarvelin::http {
namespace {

// The charset parameter of a media type, lower-cased, without quotes; "" when absent.
std::string charset_of(std::string_view content_type) {
  const std::string lower = text::ascii_lower(content_type);
  std::size_t pos = 0;
  while ((pos = lower.find(';', pos)) != std::string::npos) {
    ++pos;
    std::size_t start = lower.find_first_not_of(" \t", pos);
    if (start == std::string::npos) break;
    // `pos` is already past this semicolon, so `continue` moves on to the next parameter: in
    // `text/html; a=b; charset="UTF-8"` the second pass matches and gives `utf-8`.
    if (lower.compare(start, 8, "charset=") != 0) continue;
    std::string value = lower.substr(start + 8);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

// Converts with ICU; unknown bytes become U+FFFD. Answers false when ICU lacks the charset.
bool convert(std::string_view body, const char* charset, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(charset, &status), ucnv_close);
  if (U_FAILURE(status) || !conv) return false;
  std::vector<UChar> units(body.size() * 2 + 4);
  status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), body.data(),
                            static_cast<int32_t>(body.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU still reports the full length in `n`; one unit more leaves room for the
    // terminator.
    units.resize(static_cast<std::size_t>(n) + 1);
    status = U_ZERO_ERROR;
    n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), body.data(),
                      static_cast<int32_t>(body.size()), &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return false;
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  // Measures only: without a buffer the call sets `bytes` and reports overflow for non-empty text,
  // so `status` must be reset before the real write.
  u_strToUTF8WithSub(nullptr, 0, &bytes, units.data(), n, 0xFFFD, nullptr, &status);
  out.assign(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), bytes, &bytes, units.data(), n, 0xFFFD, nullptr, &status);
  return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

std::string lossy_utf8(std::string_view body) { return text::from_utf8_lossy(body); }

}  // namespace

std::string decode_text(std::string_view body, std::string_view content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return lossy_utf8(body.substr(3));
  std::string out;
  // A failed conversion falls through to the Content-Type label, with the mark still in the body.
  if (body.starts_with("\xFF\xFE") && convert(body.substr(2), "UTF-16LE", out)) return out;
  if (body.starts_with("\xFE\xFF") && convert(body.substr(2), "UTF-16BE", out)) return out;
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return lossy_utf8(body);
  if (convert(body, charset.c_str(), out)) return out;
  return lossy_utf8(body);  // an unknown charset label reads as UTF-8
}

}  // namespace tarvelin::http
