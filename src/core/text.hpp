#pragma once
// Unicode text helpers on ICU, with the meanings Rust gives its string operations, so that
// trimming, lower-casing and character tests agree with what the maker's tools expect.
//
// All functions take and give UTF-8. Input that is not valid UTF-8 is read lossily: each
// maximal invalid sequence counts as one U+FFFD. Pure functions, safe on any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelin::text {

// Unicode White_Space (Rust's char::is_whitespace): ASCII blanks, NBSP, U+2000..U+200A,
// U+2028, U+2029, U+3000 and the rest of the property. Not U+200B or U+FEFF.
bool is_whitespace(char32_t c);

// Alphabetic or numeric (general categories Nd, Nl, No), as Rust's char::is_alphanumeric.
bool is_alphanumeric(char32_t c);

// Strips Unicode white space from both ends (or one end). The view points into `s`.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Whether nothing but Unicode white space is left after trimming.
bool is_blank(std::string_view s);

// Full lower-casing in the root locale ("İ" → "i̇", "ẞ" → "ß", final sigma → "ς").
std::string to_lower(std::string_view s);

// Lower-cases ASCII letters only; every other byte stays as it is.
std::string ascii_lower(std::string_view s);

// Number of code points.
std::size_t char_count(std::string_view s);

// The first `n` code points (all of them when there are fewer).
std::string truncate_chars(std::string_view s, std::size_t n);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view s);

// The text with every maximal invalid UTF-8 sequence replaced by U+FFFD (Rust's
// String::from_utf8_lossy).
std::string from_utf8_lossy(std::string_view s);

// A path as text for the player or the log: its bytes with invalid UTF-8 replaced as above.
std::string path_text(const std::filesystem::path& path);

// Decodes to code points (lossily) and encodes one code point.
std::u32string decode(std::string_view s);
void append_utf8(std::string& out, char32_t c);

}  // namespace tarvelin::text
