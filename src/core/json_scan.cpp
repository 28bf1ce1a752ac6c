/*
 * Reads JSON text in place through one shared cursor, p_, which moves forward towards end_.
 * Strings are decoded by copying plain runs whole and handing the bytes between them to the escape
 * and UTF-8 readers, while numbers are checked against the grammar first and converted afterwards.
 * Skipping a value goes through the same readers and throws the results away, so a skipped value
 * is checked as strictly as one that is read. After a false result the cursor may stand partway
 * through the value and the output may be partly filled.
 */
#include "core/json_scan.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace tarvelin::json {

namespace {

// Bytes that end a run of plain string content: the closing quotation mark, an escape, a
// control character (refused) and every byte of a multi-byte UTF-8 sequence (checked).
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 0x20; ++c) stops[c] = true;
  for (int c = 0x80; c < 0x100; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The length test comes first so that the comparison stays within end_. On a mismatch only the
// whitespace has been consumed, so another word can be tried.
bool Scanner::literal(std::string_view word) {
  skip_ws();
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
  p_ += word.size();
  return true;
}

const char* Scanner::plain_run(const char* p) const {
  while (p < end_ && !kStringStops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool Scanner::string(std::string& out) {
  if (!take('"')) return false;
  out.clear();
  for (;;) {
    const char* run = plain_run(p_);
    out.append(p_, run);
    p_ = run;
    if (p_ == end_) return false;
    // Only stop bytes get here: a quotation mark, a backslash, a control character or a byte from
    // 0x80 up. Anything left over after the first three must therefore start a UTF-8 sequence.
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escaped(out)) return false;
    } else if (c < 0x20 || !utf8_sequence(&out)) {
      return false;
    }
  }
}

// Expects p_ on the backslash and leaves it just past the whole escape, including both halves of a
// surrogate pair.
bool Scanner::escaped(std::string& out) {
  if (end_ - p_ < 2) return false;
  const char kind = p_[1];
  p_ += 2;
  switch (kind) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  // Moves p_ only once all four digits are good; "00e9" gives 0xE9.
  auto hex4 = [&](std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(p_[i]);
      if (digit < 0) return false;
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    p_ += 4;
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A leading surrogate needs its trailing half as the very next escape.
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    std::uint32_t low = 0;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  text::append_utf8(out, static_cast<char32_t>(cp));
  return true;
}

// One well-formed UTF-8 sequence (no overlong forms, no surrogates, nothing past U+10FFFF).
bool Scanner::utf8_sequence(std::string* out) {
  // The caller must ensure p_ < end_, since the lead byte is read before any length check. With a
  // null out the sequence is only checked and passed over.
  const auto* s = reinterpret_cast<const unsigned char*>(p_);
  const auto left = static_cast<std::size_t>(end_ - p_);
  const unsigned char lead = s[0];
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 9F BF would spell U+07FF, which fits in two bytes, and ED A0 80 would spell the surrogate
    // U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return false;
  }
  if (left < length || s[1] < low || s[1] > high) return false;
  for (std::size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return false;
  }
  if (out) out->append(p_, length);
  p_ += length;
  return true;
}

bool Scanner::number(ScannedNumber& out) {
  skip_ws();
  const char* start = p_;
  const char* p = p_;
  const bool negative = p < end_ && *p == '-';
  if (negative) ++p;
  const char* digits = p;
  // A leading zero ends the integer part, so "01" reads as 0 and leaves the "1" unread.
  if (p < end_ && *p == '0') {
    ++p;
  } else if (p < end_ && *p >= '1' && *p <= '9') {
    while (p < end_ && is_digit(*p)) ++p;
  } else {
    return false;
  }
  const char* digits_end = p;
  bool integer = true;
  if (p < end_ && *p == '.') {
    ++p;
    if (p == end_ || !is_digit(*p)) return false;
    while (p < end_ && is_digit(*p)) ++p;
    integer = false;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(*p)) return false;
    while (p < end_ && is_digit(*p)) ++p;
    integer = false;
  }
  p_ = p;

  if (integer) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* d = digits; d < digits_end && fits; ++d) {
      const auto digit = static_cast<std::uint64_t>(*d - '0');
      // Tests before multiplying whether magnitude * 10 + digit still fits. With magnitude
      // 1844674407370955161 a digit of 5 gives exactly kMax, while 6 lowers the limit to
      // 1844674407370955160 and fails.
      fits = magnitude <= (kMax - digit) / 10;
      magnitude = magnitude * 10 + digit;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (fits && !negative) {
      out.kind = Kind::Unsigned;
      out.unsigned_value = magnitude;
      return true;
    }
    if (fits && magnitude == 0) {
      // "-0" is a float, with its sign.
      out.kind = Kind::Float;
      out.float_value = -0.0;
      return true;
    }
    if (fits && magnitude <= kMinMagnitude) {
      out.kind = Kind::Signed;
      // 2^63 has no positive int64_t counterpart to negate, so the minimum is chosen directly.
      out.signed_value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
      return true;
    }
    // Beyond 64 bits an integer is read as a float.
  }
  double value = 0;
  // Converts from start, so the minus sign is included. A value too large for a double, such as
  // 1e400, is refused rather than turned into infinity.
  auto [end, ec] = std::from_chars(start, p, value);
  if (ec != std::errc() || end != p || !std::isfinite(value)) return false;
  out.kind = Kind::Float;
  out.float_value = value;
  return true;
}

bool Scanner::skip_value() {
  std::string scratch;
  switch (peek()) {
    case '"': return string(scratch);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    case '{':
      if (!open('{')) return false;
      if (close('}')) return true;
      do {
        // A comma must be followed by another key, so a trailing comma before the brace fails
        // here. Each nested value adds one level of recursion.
        if (!string(scratch) || !take(':') || !skip_value()) return false;
      } while (take(','));
      return close('}');
    case '[':
      if (!open('[')) return false;
      if (close(']')) return true;
      do {
        if (!skip_value()) return false;
      } while (take(','));
      return close(']');
    default: {
      ScannedNumber number_value;
      return number(number_value);
    }
  }
}

}  // namespace tarvelin::json
