/*
 * Reads UTF-8 byte strings as code points and builds the white-space, lower-casing, counting,
 * cutting and repair helpers on that reading. decode_at takes one sequence at a time,
 * for_each_code_point walks a text with it and hands the results to a callback, and append_utf8
 * turns a code point back into bytes. The trimming and cutting helpers use the walk only to find
 * byte offsets and then slice the input. Character classes and non-ASCII lower-casing come from
 * ICU, the latter by way of UTF-16.
 */
#include "core/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <vector>

namespace tarvelin::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed (an invalid sequence consumes its maximal subpart)
};

// Decodes the sequence at s[i]. Invalid input yields U+FFFD for the longest prefix that
// could have begun a valid sequence, as the WHATWG and Rust decoders do.
Decoded decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  // These bounds hold for the first continuation byte only. E0 raises lo to A0 and F0 raises it to
  // 90 to refuse overlong forms, ED lowers hi to 9F to refuse surrogates, and F4 lowers hi to 8F
  // to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 and F5 to FF can begin no valid sequence, so one byte is
    // consumed.
    return {kReplacement, 1};
  }
  std::size_t k = 1;
  // For E2 82 AC cp goes 2, 0x82, 0x20AC and the length is 3. For E2 82 41 the loop stops at k =
  // 2, so the first two bytes become one U+FFFD and 41 is read next as its own character.
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {kReplacement, k};
    unsigned char b = byte(i + k);
    if (b < lo || b > hi) return {kReplacement, k};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

// The callback gets the code point, its byte offset and its byte length, and returns false to stop
// early. The walk ends because a decoded length is at least 1.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_at(s, i);
    if (!f(d.code_point, i, d.length)) return;
    i += d.length;
  }
}

}  // namespace

bool is_whitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphanumeric(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view s) {
  // Starting at the end makes an empty or all-blank text give an empty view.
  std::size_t cut = s.size();
  for_each_code_point(s, [&](char32_t c, std::size_t at, std::size_t) {
    if (is_whitespace(c)) return true;
    cut = at;
    return false;
  });
  return s.substr(cut);
}

std::string_view trim_end(std::string_view s) {
  // The byte just past the last non-blank character seen, so the text is scanned from the front to
  // its end. For "a b " it goes 1, then 3, and the inner space stays.
  std::size_t keep = 0;
  for_each_code_point(s, [&](char32_t c, std::size_t at, std::size_t len) {
    if (!is_whitespace(c)) keep = at + len;
    return true;
  });
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::string to_lower(std::string_view s) {
  // ASCII text needs no ICU: in the root locale A-Z lower-case to a-z and every other ASCII
  // character to itself, with no special or context-dependent mapping (the paths and digests
  // the anticheat lower-cases on every pass are nearly all ASCII).
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return ascii_lower(s);
  std::u32string points = decode(s);
  std::vector<UChar> utf16;
  utf16.reserve(points.size() + 1);
  for (char32_t c : points) {
    UChar units[2];
    int32_t n = 0;
    UBool error = false;
    U16_APPEND(units, n, 2, static_cast<UChar32>(c), error);
    (void)error;  // decode() never yields a surrogate or a value above U+10FFFF
    utf16.insert(utf16.end(), units, units + n);
  }
  UErrorCode status = U_ZERO_ERROR;
  auto source_length = static_cast<int32_t>(utf16.size());
  std::vector<UChar> lowered(utf16.size() * 3 + 4);
  int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), utf16.data(), source_length,
                                "", &status);
  // On overflow ICU still returns the full length needed, so the second call gets enough room. The
  // status must be reset first, because ICU functions do nothing when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.resize(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), utf16.data(), source_length, "",
                          &status);
  }
  if (U_FAILURE(status)) return ascii_lower(s);
  std::string out;
  out.reserve(s.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U16_NEXT advances i itself and joins a surrogate pair into one code point.
    U16_NEXT(lowered.data(), i, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for_each_code_point(s, [&](char32_t, std::size_t, std::size_t) {
    ++n;
    return true;
  });
  return n;
}

std::string truncate_chars(std::string_view s, std::size_t n) {
  std::size_t end = s.size();
  std::size_t seen = 0;
  for_each_code_point(s, [&](char32_t, std::size_t at, std::size_t) {
    // Testing before counting puts the cut at the start of the first character to drop: for "aéb"
    // and n = 2 that is byte 3, and n = 0 keeps nothing.
    if (seen == n) {
      end = at;
      return false;
    }
    ++seen;
    return true;
  });
  return from_utf8_lossy(s.substr(0, end));
}

bool is_valid_utf8(std::string_view s) {
  bool valid = true;
  std::size_t i = 0;
  while (i < s.size() && valid) {
    Decoded d = decode_at(s, i);
    // A U+FFFD that is really in the text decodes to the same value as an error, so the exact
    // bytes EF BF BD are what tells it apart.
    if (d.code_point == kReplacement && !(d.length == 3 && s.compare(i, 3, "\xEF\xBF\xBD") == 0)) valid = false;
    i += d.length;
  }
  return valid;
}

std::string from_utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for_each_code_point(s, [&](char32_t c, std::size_t, std::size_t) {
    append_utf8(out, c);
    return true;
  });
  return out;
}

std::string path_text(const std::filesystem::path& path) { return from_utf8_lossy(path.native()); }

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for_each_code_point(s, [&](char32_t c, std::size_t, std::size_t) {
    out.push_back(c);
    return true;
  });
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace tarvelin::text
