/*
 * Turns values into JSON text, compact or indented, appended to one string as the calls come in.
 * Scalars and opening brackets pass through `before_value`, which settles the separator from the
 * top of a stack of open levels; `key` writes its own separator and raises a flag so that the
 * value after it adds none. Both `value` overloads walk a tree recursively and drive these same
 * calls. A caller using them directly must pair each begin with its end and write a key before
 * each object member.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/strings.hpp"

namespace tarvelin::json {

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // `i` must lie inside `s`, since the lead byte is read unchecked. Lead bytes 0x80 to 0xC1 and
  // 0xF5 up match no range below and end at 0.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // A second byte below 0x90 would make an overlong form of a shorter sequence.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // F4 8F BF BF is U+10FFFF, the last code point; a larger second byte would go past it.
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

std::string float_text(double d) {
  // serde_json writes floats the way the ryu crate formats them.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  double magnitude = std::fabs(d);
  // From 1e-5 up to, but not including, 1e16 the number is written out in full: 1e15 gives
  // 1000000000000000.0, while 1e16 takes the exponent form below.
  if (magnitude >= 1e-5 && magnitude < 1e16) return display_float(d);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string s(buf, end);  // "1.5e+20" → "1.5e20", "1e-07" → "1e-7"
  auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  // Reading the exponent as an int is what drops the plus sign and the leading zero.
  int exponent = std::stoi(s.substr(e + 1));
  return cat(mantissa, "e", exponent);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  // Bytes from 0x80 up are not plain because they must first be checked as UTF-8. 0x7f is plain:
  // JSON demands escapes only below 0x20, for the quotation mark and for the backslash.
  auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; };
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // A run that needs no escaping goes in at once.
    std::size_t run = i;
    while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        // A bad byte becomes U+FFFD and only that byte is skipped. E2 82 before a quotation mark
        // gives two replacement characters, and the quotation mark is still escaped.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(levels_.size() * 2, ' ');
}

// After a key the separator is already out, so only the flag is cleared. At the top level there is
// nothing to separate. Otherwise the innermost level decides on the comma and is marked as no
// longer empty.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (pretty_) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
}

void Writer::number(std::int64_t n) {
  before_value();
  out_ += std::to_string(n);
}

void Writer::number(double d) {
  before_value();
  // JSON has no NaN or infinity, so these become null.
  out_ += std::isfinite(d) ? float_text(d) : "null";
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::begin_object() {
  // Must run while the enclosing level is still on top; after the push it would mark the new
  // object as non-empty.
  before_value();
  out_ += '{';
  levels_.push_back(Level{true});
}

// Needs an open object, since the top level is read unchecked. A value must follow, or the raised
// flag would swallow a later separator.
void Writer::key(std::string_view k) {
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (pretty_) newline_indent();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  // Read before the pop removes the level. The pop in turn comes before the indentation, so the
  // brace lines up with the line that opened the object; an empty object stays {} even when
  // indented.
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back(Level{false});
}

void Writer::end_array() {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_ += ']';
}

void Writer::value(const Value& v) {
  switch (v.kind) {
    case Kind::Null: null(); return;
    case Kind::Bool: boolean(v.boolean); return;
    case Kind::Unsigned: number(v.unsigned_value); return;
    case Kind::Signed: number(v.signed_value); return;
    case Kind::Float: number(v.float_value); return;
    case Kind::String: string(v.text); return;
    case Kind::Array:
      begin_array();
      for (const auto& item : v.items) value(item);
      end_array();
      return;
    case Kind::Object:
      begin_object();
      // Members go out in stored order, repeated keys included, whereas `to_nlohmann` keeps just
      // the last of them.
      for (const auto& m : v.members) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

void Writer::value(const nlohmann::json& v) {
  using t = nlohmann::json::value_t;
  switch (v.type()) {
    case t::null:
    case t::discarded: null(); return;
    case t::boolean: boolean(v.get<bool>()); return;
    case t::number_unsigned: number(v.get<std::uint64_t>()); return;
    case t::number_integer: number(v.get<std::int64_t>()); return;
    case t::number_float: number(v.get<double>()); return;
    case t::string: string(v.get_ref<const std::string&>()); return;
    case t::binary: begin_array(); end_array(); return;
    case t::array:
      begin_array();
      for (const auto& item : v) value(item);
      end_array();
      return;
    case t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      return;
  }
}

std::string write(const Value& value, bool pretty) {
  Writer w(pretty);
  w.value(value);
  return w.take();
}

// Writes straight from the nlohmann tree, with no `Value` built in between.
std::string write_nlohmann(const nlohmann::json& value, bool pretty) {
  Writer w(pretty);
  w.value(value);
  return w.take();
}

}  // namespace tarvelin::json
