#pragma once
// A one-pass reader of JSON text that record readers pull their fields from directly, with no
// value tree in between.
//
// It accepts a subset of what `parse` accepts and, on what it accepts, gives the same values
// (same number kinds, same string contents). It never explains a failure: a reader that meets
// any fault, in the text or in the record, gives up, and the caller reads the text again
// through `parse`, whose errors name what went wrong and where. So the strict rules and their
// texts live in one place, and well-formed documents, the usual case, are read in one pass.
//
// The text must outlive the scanner.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarvelin::json {

// A number as `parse` classifies it: Unsigned, Signed (negative) or Float ("-0", fractions,
// exponents and integers beyond 64 bits).
struct ScannedNumber {
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The next byte after white space ('\0' at the end), not taken.
  char peek() {
    skip_ws();
    return p_ < end_ ? *p_ : '\0';
  }
  // Takes `c` after white space when it is next.
  bool take(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  // Opening and closing of containers, with the nesting limit.
  bool open(char c) {
    if (depth_ >= kMaxDepth || !take(c)) return false;
    ++depth_;
    return true;
  }
  bool close(char c) {
    if (!take(c)) return false;
    --depth_;
    return true;
  }

  bool literal(std::string_view word);
  // A string into `out` (its escapes resolved).
  bool string(std::string& out);
  bool number(ScannedNumber& out);
  // Any value, checked as strictly as one that is kept.
  bool skip_value();
  // Nothing but white space is left.
  bool at_end() { return peek() == '\0' && p_ == end_; }

 private:
  static constexpr std::size_t kMaxDepth = 100;

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The bytes after the opening quotation mark up to the first byte that needs a closer look.
  const char* plain_run(const char* p) const;
  bool escaped(std::string& out);
  bool utf8_sequence(std::string* out);

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
};

}  // namespace tarvelin::json
