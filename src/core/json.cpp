/*
 * Reads JSON text into a tree of values that remember their byte offsets, converts that tree to
 * and from nlohmann's types, and writes either form back as text. Reading runs nlohmann's SAX
 * parser over an iterator that reports its position. A builder receives the events, hangs each
 * value on the innermost open container and, on failure, rewrites the parser's complaint in
 * serde_json's wording with line and column. The parse functions share this one path, so they fail
 * with the same texts. Writing goes through a writer that keeps one record per open container to
 * decide on commas and indentation.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/strings.hpp"

namespace tarvelin::json {

// ---------------------------------------------------------------------------------------------
// Value

Value Value::from_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::from_unsigned(std::uint64_t n) {
  Value v;
  v.kind = Kind::Unsigned;
  v.unsigned_value = n;
  return v;
}

Value Value::from_signed(std::int64_t n) {
  // A signed number that is not negative is stored as Unsigned, so 5 has one representation
  // whichever factory it came through, and Signed holds only negatives when built here.
  if (n >= 0) return from_unsigned(static_cast<std::uint64_t>(n));
  Value v;
  v.kind = Kind::Signed;
  v.signed_value = n;
  return v;
}

Value Value::from_float(double d) {
  Value v;
  v.kind = Kind::Float;
  v.float_value = d;
  return v;
}

Value Value::from_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

const Value* Value::find(std::string_view key) const {
  // The search runs from the back so that the last of several members with the same key wins,
  // which matches what the conversion to nlohmann keeps. It is linear in the number of members.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value& Value::add(std::string key, Value value) {
  // Duplicate keys are not merged; each call appends. The trailing 0 is the offset just past the
  // key in the source, which a member built by hand does not have.
  members.push_back(Member{std::move(key), std::move(value), 0});
  return members.back().value;
}

Value& Value::push(Value value) {
  items.push_back(std::move(value));
  return items.back();
}

// ---------------------------------------------------------------------------------------------
// Positions and descriptions

std::string position_suffix(std::string_view source, std::size_t offset) {
  // An offset past the end counts as the end, so callers may pass positions the lexer counted
  // beyond the text.
  if (offset > source.size()) offset = source.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (source[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return cat(" at line ", line, " column ", offset - line_start);
}

namespace {

// Rust's Debug form of a string, as serde puts it into `string "…"`.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// Expands the shortest round-trip digits of `d` into plain decimal notation.
std::string plain_decimal(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string sci(buf, end);  // e.g. "-1.2345e-07"
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The decimal point sits after the first digit, moved by the exponent.
  int point = 1 + exponent;
  std::string out;
  // For 0.00125 the scientific form is 1.25e-03, so digits is "125" and point is -2: two zeros go
  // between "0." and the digits.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // For 1000 the form is 1e+03, so digits is "1" and point is 4: three zeros are appended and no
    // decimal point appears.
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

}  // namespace

std::string display_float(double d) {
  // NaN and the infinities must be answered first, since their to_chars text has no exponent for
  // plain_decimal to parse.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = plain_decimal(d);
  // A whole number keeps a trailing ".0", so 1000 shows as "1000.0" and cannot be mistaken for an
  // integer.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return cat("integer `", value.unsigned_value, "`");
    case Kind::Signed: return cat("integer `", value.signed_value, "`");
    case Kind::Float: return cat("floating point `", display_float(value.float_value), "`");
    case Kind::String: return "string " + debug_quoted(value.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// The number of containers that may be open at once: the 128th still opens, the 129th fails. It
// also bounds the recursion of the functions that later walk a parsed tree.
constexpr std::size_t kRecursionLimit = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// An input iterator over the text that mirrors how far the parser has read, so the event
// handler can place every value in the source.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* p, const char** mirror) : p_(p), mirror_(mirror) {}
  reference operator*() const { return *p_; }
  TrackingIterator& operator++() {
    ++p_;
    // Each step publishes the new position, whichever copy of the iterator takes it, because
    // copies share the same slot. The end iterator has a null slot and publishes nothing.
    if (mirror_) *mirror_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  // Only the positions are compared. The begin and end iterators carry different slots, so
  // comparing those too would keep the parser from ever seeing the end.
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char** mirror_ = nullptr;
};

// The kind of event accepted last. It tells the error texts which separator, if one, was due next.
// A container that has just closed counts as a Value, like a scalar.
enum class After : std::uint8_t { Nothing, Open, Key, Value };

// Receives the parser's events and builds the tree in place. Returning false from a handler stops
// the parse. The text must outlive the builder, and the builder must stay where it is during the
// parse, since the iterator points at its cursor and the stack may point at its root.
class TreeBuilder {
 public:
  using json_t = nlohmann::json;

  explicit TreeBuilder(std::string_view text) : text_(text), cursor_(text.data()) {}

  const char** cursor_slot() { return &cursor_; }
  // True once one whole root value has been read, even if the parse then failed on what follows
  // it. This lets parse_leading tell trailing text from a broken value.
  bool root_complete() const { return stack_.empty() && after_ == After::Value; }
  Value take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() { return scalar(Value{}, read_end()); }
  bool boolean(bool b) { return scalar(Value::from_bool(b), read_end()); }
  bool number_integer(json_t::number_integer_t n) {
    std::size_t end = number_end();
    // "-0" is a float in serde_json's eyes (and negative zero keeps its sign).
    if (n == 0) return scalar(Value::from_float(-0.0), end, true);
    return scalar(Value::from_signed(n), end, true);
  }
  bool number_unsigned(json_t::number_unsigned_t n) { return scalar(Value::from_unsigned(n), number_end(), true); }
  bool number_float(json_t::number_float_t d, const json_t::string_t&) {
    return scalar(Value::from_float(d), number_end(), true);
  }
  bool string(json_t::string_t& s) { return scalar(Value::from_string(std::move(s)), read_end()); }
  // JSON text has no binary values, so this handler exists only to satisfy the SAX interface.
  bool binary(json_t::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json_t::string_t& k) {
    Value* parent = stack_.back();
    // The member goes in with an empty value at once; the next value event fills it through
    // slot(), which takes the last member of the open object.
    parent->members.push_back(Member{std::move(k), Value{}, read_end()});
    prev_end_ = read_end();
    after_ = After::Key;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The first error is kept.
    if (error_.empty()) error_ = describe_syntax_error(position, ex.what());
    return false;
  }

 private:
  std::size_t read_end() const { return static_cast<std::size_t>(cursor_ - text_.data()); }

  // The lexer reads one character past a number before it gives the number back.
  std::size_t number_end() const {
    std::size_t c = read_end();
    // In "[12," the cursor stands at 4 once the comma has been read, and the byte at 3 is no
    // number character, so the number ends at 3. When the text ends with the number nothing extra
    // was consumed and the cursor itself is the end.
    if (c > 0 && c <= text_.size() && !is_number_char(text_[c - 1])) return c - 1;
    return c;
  }

  // Where the value that ends the current event begins: after the previous token, white
  // space and at most one separator.
  std::size_t value_begin() const {
    // In {"a": true the key ends at 4; the colon there and the space after it are passed, so the
    // value begins at 6.
    std::size_t i = prev_end_;
    while (i < text_.size() && is_ws(text_[i])) ++i;
    if (i < text_.size() && (text_[i] == ',' || text_[i] == ':')) ++i;
    while (i < text_.size() && is_ws(text_[i])) ++i;
    return i;
  }

  // Gives the place where the next value belongs: the root, a new item of the open array, or the
  // value of the member that key() has just added. It appends for arrays, so it must be called
  // exactly once per value.
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value* parent = stack_.back();
    if (parent->kind == Kind::Array) return &parent->items.emplace_back();
    return &parent->members.back().value;
  }

  bool scalar(Value v, std::size_t end, bool number = false) {
    // A number's start is found by walking back from its end over number characters; other scalars
    // are located forward from the previous token. value_begin() depends on prev_end_, so it has
    // to run before that is updated below.
    v.begin = number ? end : value_begin();
    if (number) {
      while (v.begin > 0 && is_number_char(text_[v.begin - 1])) --v.begin;
      // A number keeps its source spelling beside the converted value, so digits lost in the
      // conversion, as with an integer too large for 64 bits that arrives as a double, can still
      // be read.
      v.text.assign(text_.substr(v.begin, end - v.begin));
    }
    v.end = end;
    *slot() = std::move(v);
    prev_end_ = end;
    after_ = After::Value;
    return true;
  }

  bool open(Kind kind) {
    std::size_t end = read_end();
    if (stack_.size() >= kRecursionLimit) {
      // Set directly because the parser reports no error of its own when a handler returns false.
      // The stack is not empty here, so the result is a failure and not a finished root.
      error_ = "recursion limit exceeded" + position_suffix(text_, end);
      return false;
    }
    Value* v = slot();
    v->kind = kind;
    // The event arrives right after the one-byte bracket was read, so the bracket sits just before
    // the cursor.
    v->begin = end - 1;
    stack_.push_back(v);
    prev_end_ = end;
    after_ = After::Open;
    return true;
  }

  bool close() {
    std::size_t end = read_end();
    stack_.back()->end = end;
    stack_.pop_back();
    prev_end_ = end;
    after_ = After::Value;
    return true;
  }

  // Null stands for "no container is open"; the stack itself holds only arrays and objects.
  Kind context() const { return stack_.empty() ? Kind::Null : stack_.back()->kind; }

  std::string eof_error() const {
    std::size_t i = text_.size();
    while (i > 0 && is_ws(text_[i - 1])) --i;
    // The last byte that is not white space decides the wording: "[1," ends while a value is due,
    // whereas "[1" ends inside a list.
    char last = i > 0 ? text_[i - 1] : '\0';
    std::string what;
    if (after_ == After::Nothing && stack_.empty()) {
      what = "EOF while parsing a value";
    } else if (last == ':' || last == ',') {
      what = "EOF while parsing a value";
    } else if (context() == Kind::Object) {
      what = after_ == After::Key || after_ == After::Value || after_ == After::Open ? "EOF while parsing an object"
                                                                                        : "EOF while parsing a value";
    } else if (context() == Kind::Array) {
      what = "EOF while parsing a list";
    } else {
      what = "EOF while parsing a value";
    }
    return what + position_suffix(text_, text_.size());
  }

  std::string string_fault(std::size_t position, std::string_view message) const {
    // The lexer counts its read of the end as one more character, so a position beyond the text
    // means the string was never closed.
    if (position > text_.size()) return "EOF while parsing a string" + position_suffix(text_, text_.size());
    std::string what = "invalid escape";
    if (message.find("control character") != std::string_view::npos) {
      what = "control character (\\u0000-\\u001F) found while parsing a string";
    } else if (message.find("surrogate") != std::string_view::npos) {
      what = "lone leading surrogate in hex escape";
    } else if (message.find("UTF-8") != std::string_view::npos) {
      what = "invalid unicode code point";
    } else if (message.find("missing closing quote") != std::string_view::npos) {
      return "EOF while parsing a string" + position_suffix(text_, text_.size());
    }
    return what + position_suffix(text_, position);
  }

  // Turns the parser's complaint into the text serde_json gives for the same input. The
  // offending token is found from the end of the last accepted token: white space and, where
  // one was due, a separator lie between them.
  std::string describe_syntax_error(std::size_t position, std::string_view message) const {
    const std::size_t len = text_.size();
    auto skip_ws = [&](std::size_t i) {
      while (i < len && is_ws(text_[i])) ++i;
      return i;
    };
    std::size_t start = skip_ws(prev_end_);
    bool passed_separator = false;
    // A colon is due after a key and a comma after a value inside a container. After an opening
    // bracket, or outside containers, no separator is due.
    char due = after_ == After::Key ? ':' : (after_ == After::Value && !stack_.empty()) ? ',' : '\0';
    if (due != '\0' && start < len && text_[start] == due) {
      passed_separator = true;
      start = skip_ws(start + 1);
    }
    // Nothing is left after white space and the separator, so the input stopped early. This also
    // guarantees that the access to text_[start] below is in range.
    if (start >= len) return eof_error();

    const char first = text_[start];
    // nlohmann words a failure inside a token as "- invalid ..." and a well-formed token in the
    // wrong place as "- unexpected ...". The distinction decides whether the lexer's position or
    // the token's start is reported.
    const bool lexer_fault = message.find("- invalid") != std::string_view::npos;
    auto at = [&](std::string_view what, std::size_t offset) { return std::string(what) + position_suffix(text_, offset); };

    // These three checks come first because they concern a missing separator or surplus text,
    // whatever the offending token is. For "[1 2]" the 1 ends at 2 and start is 3, where no comma
    // stands, so the error is "expected `,` or `]`" at column 4.
    if (stack_.empty() && after_ == After::Value) return at("trailing characters", start + 1);
    if (!stack_.empty() && after_ == After::Key && !passed_separator) return at("expected `:`", start + 1);
    if (!stack_.empty() && after_ == After::Value && !passed_separator) {
      return at(context() == Kind::Object ? "expected `,` or `}`" : "expected `,` or `]`", start + 1);
    }
    if (context() == Kind::Object && after_ != After::Key) {
      // A key is due.
      if (first == '"' && lexer_fault) return string_fault(position, message);
      // In {"a":1,} the comma at 6 was passed and start is 7, which gives "trailing comma" at
      // column 8.
      if (first == '}' && passed_separator) return at("trailing comma", start + 1);
      return at("key must be a string", start + 1);
    }
    // A value is due.
    if (first == ']' && passed_separator) return at("trailing comma", start + 1);
    if (!lexer_fault) return at("expected value", start + 1);
    if (first == '"') return string_fault(position, message);
    // A literal cut short, such as "tru", is reported as the end of input: the lexer has counted 4
    // reads in a text of 3 bytes.
    if (position > len) return at("EOF while parsing a value", len);
    // The literal began correctly and went wrong later: "nope" fails on its second byte, so
    // position 2 exceeds start + 1 and column 2 is reported. A first byte that starts no value
    // falls through to "expected value".
    if ((first == 't' || first == 'f' || first == 'n') && position > start + 1) return at("expected ident", position);
    if (first == '-' || (first >= '0' && first <= '9')) return at("invalid number", position);
    return at("expected value", start + 1);
  }

  std::string_view text_;
  const char* cursor_;
  Value root_;
  // The open containers, outermost first, as pointers into the tree. They stay valid because only
  // the innermost container grows, and it does so only when none of its children is open.
  std::vector<Value*> stack_;
  // The offset just past the last accepted token, from which value starts and offending tokens are
  // searched. Each handler that accepts a token must move it.
  std::size_t prev_end_ = 0;
  After after_ = After::Nothing;
  std::string error_;
};

}  // namespace

// Reads one value from the start of the text. If that value is complete but something else
// follows, the result still succeeds and carries the error in trailing_error; a value that is
// itself broken is a failure.
Result<Parsed> parse_leading(std::string_view text) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    // nlohmann would skip a byte-order mark silently; we refuse it like any stray byte.
    return fail("expected value" + position_suffix(text, 1));
  }
  TreeBuilder builder(text);
  TrackingIterator first(text.data(), builder.cursor_slot());
  TrackingIterator last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    // The last two arguments demand that the whole text be consumed and that comments be refused.
    // The first of them is what makes trailing text show up as an error.
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (ok) return Parsed{builder.take_root(), {}};
  std::string error = builder.error().empty() ? "invalid JSON" + position_suffix(text, text.size()) : builder.error();
  if (builder.root_complete()) return Parsed{builder.take_root(), std::move(error)};
  return fail(std::move(error));
}

Result<Value> parse(std::string_view text) {
  auto parsed = parse_leading(text);
  if (!parsed) return fail(parsed.error());
  // Unlike parse_leading, this accepts nothing but white space after the value.
  if (!parsed->trailing_error.empty()) return fail(std::move(parsed->trailing_error));
  return std::move(parsed->value);
}

Result<nlohmann::json> parse_nlohmann(std::string_view text) {
  // Goes through our own parser instead of nlohmann's so that the error texts and the nesting
  // limit are the same as for parse().
  auto v = parse(text);
  if (!v) return fail(v.error());
  return to_nlohmann(*v);
}

Result<nlohmann::ordered_json> parse_ordered_nlohmann(std::string_view text) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  return to_ordered_nlohmann(*v);
}

// ---------------------------------------------------------------------------------------------
// Conversions

namespace {

template <class Json>
Json to_nlohmann_of(const Value& value) {
  switch (value.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return value.boolean;
    case Kind::Unsigned: return value.unsigned_value;
    case Kind::Signed: return value.signed_value;
    case Kind::Float: return value.float_value;
    case Kind::String: return value.text;
    case Kind::Array: {
      Json out = Json::array();
      for (const auto& item : value.items) out.push_back(to_nlohmann_of<Json>(item));
      return out;
    }
    case Kind::Object: {
      Json out = Json::object();
      // Assignment by key merges duplicates and the last value wins. In ordered_json the key keeps
      // the place of its first appearance.
      for (const auto& m : value.members) out[m.key] = to_nlohmann_of<Json>(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json to_nlohmann(const Value& value) { return to_nlohmann_of<nlohmann::json>(value); }
nlohmann::ordered_json to_ordered_nlohmann(const Value& value) { return to_nlohmann_of<nlohmann::ordered_json>(value); }

Value from_nlohmann(const nlohmann::json& value) {
  using t = nlohmann::json::value_t;
  switch (value.type()) {
    case t::null:
    // A discarded value, nlohmann's mark for a failed parse, becomes null.
    case t::discarded: return Value{};
    case t::boolean: return Value::from_bool(value.get<bool>());
    case t::number_unsigned: return Value::from_unsigned(value.get<std::uint64_t>());
    // from_signed turns a non-negative integer into Unsigned, so the result's kind can differ from
    // nlohmann's own type.
    case t::number_integer: return Value::from_signed(value.get<std::int64_t>());
    case t::number_float: return Value::from_float(value.get<double>());
    case t::string: return Value::from_string(value.get<std::string>());
    // Binary data has no JSON form and is replaced by an empty array; its bytes are dropped.
    case t::binary: return Value::array();
    case t::array: {
      Value out = Value::array();
      for (const auto& item : value) out.push(from_nlohmann(item));
      return out;
    }
    case t::object: {
      Value out = Value::object();
      for (auto it = value.begin(); it != value.end(); ++it) out.add(it.key(), from_nlohmann(it.value()));
      return out;
    }
  }
  return Value{};
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  if (c < 0x80) return 1;
  // Checks the bound as well as the 10xxxxxx pattern of a continuation byte, so it may be asked
  // about an index past the end.
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only begin overlong forms, so they match no range and end at the
  // final return 0, as do stray continuation bytes and F5 upward.
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // F0 followed by less than 0x90 would be overlong; F4 followed by more than 0x8F would lie
    // above U+10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

std::string float_text(double d) {
  // serde_json writes floats the way the ryu crate formats them.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  double magnitude = std::fabs(d);
  // Plain notation covers 1e-5 up to but not including 1e16; outside it the exponent form is used.
  // Zero was answered above because its magnitude would otherwise fall below the range.
  if (magnitude >= 1e-5 && magnitude < 1e16) return display_float(d);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string s(buf, end);  // "1.5e+20" → "1.5e20", "1e-07" → "1e-7"
  auto e = s.find('e');
  std::string mantissa = s.substr(0, e);
  // Parsing the exponent drops the plus sign and the padding zero that to_chars writes.
  int exponent = std::stoi(s.substr(e + 1));
  return cat(mantissa, "e", exponent);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        // Each offending byte becomes one U+FFFD and scanning resumes at the very next byte. E2 82
        // followed by "A" yields two replacement characters and then "A", so the output is valid
        // UTF-8 whatever the input.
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
  // Two spaces per open level. The result depends on when it is called relative to pushing and
  // popping a level.
  out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
  // A value that follows a key stands on the key's line, and key() has already written the comma
  // and indentation, so only the flag is cleared.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Outside containers nothing separates values, so writing two of them in a row would run them
  // together.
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
  // JSON has no spelling for NaN or the infinities, so they are written as null.
  out_ += std::isfinite(d) ? float_text(d) : "null";
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back(Level{true});
}

void Writer::key(std::string_view k) {
  // Requires an open object, since it reads the innermost level without checking that there is
  // one.
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  if (pretty_) newline_indent();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  bool empty = levels_.back().empty;
  // The level is popped before indenting so that the closing brace lines up with the line that
  // opened the object. An empty object stays "{}" even in pretty mode.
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
    // A parsed float is written from its double, not from its source spelling, so 1.50 comes out
    // as 1.5.
    case Kind::Float: number(v.float_value); return;
    case Kind::String: string(v.text); return;
    case Kind::Array:
      begin_array();
      for (const auto& item : v.items) value(item);
      end_array();
      return;
    case Kind::Object:
      begin_object();
      // Members are written in stored order and duplicates are kept, unlike after a conversion to
      // nlohmann.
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

std::string write_nlohmann(const nlohmann::json& value, bool pretty) {
  Writer w(pretty);
  w.value(value);
  return w.take();
}

}  // namespace tarvelin::json
