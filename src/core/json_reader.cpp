/*
 * Runs nlohmann's SAX parser over a text and lets `TreeBuilder` turn its events into a `Value`
 * tree, adding what strictness needs: a depth limit, refusal of a byte-order mark and serde_json's
 * error wording. When the parser stops, the number of accepted events and the kind of the last one
 * decide which fault is reported and where. `TokenScanner` supplies the offsets by walking the
 * text a second time, either up to an event count or along a finished tree. The public functions
 * are layers: the unplaced reader does the parsing, `parse_leading` adds offsets, `parse` refuses
 * trailing text, and the nlohmann variants convert its result.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace tarvelin::json {

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// Containers that may be open at once: the 128th nested bracket is accepted and the 129th refused.
// This also bounds the recursion of `TokenScanner::place` on a parsed tree.
constexpr std::size_t kRecursionLimit = 128;

// The four JSON white space characters only; `std::isspace` would also take vertical tab and form
// feed.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Where the tokens of a text that parsed (at least up to a point) lie. The parser gives no
// offsets with its events, so a reader counts events and finds the offsets afterwards, only
// when it needs one: every event is one token, the separators ':' and ',' are not.
class TokenScanner {
 public:
  explicit TokenScanner(std::string_view text) : t_(text) {}

  // Offset just past the `n`th event's token (0 for none).
  std::size_t end_of_event(std::size_t n) {
    // Scanning goes on from `i_`, so a count from the start of the text needs a fresh scanner. In
    // `{"a": 1` the ends after one, two and three events are 1, 4 and 7.
    std::size_t end = 0;
    for (std::size_t k = 0; k < n; ++k) {
      skip_ws();
      while (i_ < t_.size() && (t_[i_] == ':' || t_[i_] == ',')) {
        ++i_;
        skip_ws();
      }
      // When the text runs out before `n` tokens, the end of the last one found is returned.
      if (i_ >= t_.size()) break;
      i_ = token_end(i_);
      end = i_;
    }
    return end;
  }

  // Fills in `begin`, `end` and `key_end` of `v` and everything inside it, from the current
  // offset on.
  void place(Value& v) {
    // The tree must come from this same text: its shape alone says which token comes next, and
    // nothing is checked against the source. Members and items have to be in document order,
    // repeated keys included.
    skip_ws();
    v.begin = i_;
    if (v.kind == Kind::Object) {
      ++i_;
      for (auto& m : v.members) {
        skip_separator();
        i_ = string_end(i_);
        m.key_end = i_;
        skip_separator();
        place(m.value);
      }
      // Steps over white space before the closing bracket; the increment below then takes the
      // bracket itself, for empty containers too.
      skip_separator();
      v.end = ++i_;
    } else if (v.kind == Kind::Array) {
      ++i_;
      for (auto& item : v.items) {
        skip_separator();
        place(item);
      }
      skip_separator();
      v.end = ++i_;
    } else {
      i_ = token_end(i_);
      v.end = i_;
    }
  }

 private:
  void skip_ws() {
    while (i_ < t_.size() && is_ws(t_[i_])) ++i_;
  }
  // White space and at most one separator.
  void skip_separator() {
    skip_ws();
    if (i_ < t_.size() && (t_[i_] == ':' || t_[i_] == ',')) ++i_;
    skip_ws();
  }
  std::size_t string_end(std::size_t i) const {
    for (++i; i < t_.size(); ++i) {
      if (t_[i] == '\\') {
        ++i;
      } else if (t_[i] == '"') {
        return i + 1;
      }
    }
    return t_.size();
  }
  // Needs `i` inside the text. Literals are measured by their first letter and clamped to the end
  // of the text; a character that starts no token gives an empty one, returning `i` itself.
  std::size_t token_end(std::size_t i) const {
    switch (t_[i]) {
      case '"': return string_end(i);
      case '{':
      case '}':
      case '[':
      case ']': return i + 1;
      case 't':
      case 'n': return std::min(t_.size(), i + 4);
      case 'f': return std::min(t_.size(), i + 5);
      default:
        while (i < t_.size() && is_number_char(t_[i])) ++i;
        return i;
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// The kind of the last accepted event. Together with the innermost open container it tells what
// may come next: a colon after Key, a comma or closing bracket after Value inside a container.
enum class After : std::uint8_t { Nothing, Open, Key, Value };

// Receives the SAX events; returning false from a handler stops the parse. Each accepted token
// must raise `events_` exactly once, or error positions drift.
class TreeBuilder {
 public:
  using json_t = nlohmann::json;

  explicit TreeBuilder(std::string_view text) : text_(text) {}

  // Stays true when the parse failed on text after the root, which is how trailing characters are
  // told from a broken value.
  bool root_complete() const { return stack_.empty() && after_ == After::Value; }
  Value take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() { return scalar(Value{}); }
  bool boolean(bool b) { return scalar(Value::from_bool(b)); }
  bool number_integer(json_t::number_integer_t n) {
    // "-0" is a float in serde_json's eyes (and negative zero keeps its sign).
    if (n == 0) return number(Value::from_float(-0.0), "-0");
    // The longest 64-bit integer takes 20 characters, so the conversion can't run out of room.
    // JSON allows neither leading zeros nor a plus sign, so the digits written equal the source
    // text.
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, n);
    return number(Value::from_signed(n), std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  }
  bool number_unsigned(json_t::number_unsigned_t n) {
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, n);
    return number(Value::from_unsigned(n), std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  }
  // The lexer's text of a number is its source text.
  bool number_float(json_t::number_float_t d, const json_t::string_t& source) {
    return number(Value::from_float(d), source);
  }
  bool string(json_t::string_t& s) { return scalar(Value::from_string(std::move(s))); }
  bool binary(json_t::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json_t::string_t& k) {
    ++events_;
    Value* parent = stack_.back();
    // The member goes in with a null value, which `slot` hands out when the value's event arrives.
    parent->members.push_back(Member{std::move(k), Value{}, 0});
    after_ = After::Key;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The first error is kept.
    if (error_.empty()) error_ = describe_syntax_error(position, ex.what());
    return false;
  }

 private:
  // Just past the token of the last event taken.
  std::size_t prev_end() const { return TokenScanner(text_).end_of_event(events_); }

  // Returns the place where the next value belongs: the root, a new array item or the value of the
  // newest member. Growing `items` or `members` may move their elements, but the pointers in
  // `stack_` stay good because a container gets a new child only after its previous child was
  // closed and popped.
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value* parent = stack_.back();
    if (parent->kind == Kind::Array) return &parent->items.emplace_back();
    return &parent->members.back().value;
  }

  bool scalar(Value v) {
    ++events_;
    *slot() = std::move(v);
    after_ = After::Value;
    return true;
  }

  bool number(Value v, std::string_view source) {
    v.text.assign(source);
    return scalar(std::move(v));
  }

  bool open(Kind kind) {
    ++events_;
    // The refused bracket is already counted, so the reported position is just past it: column 129
    // for a line of 129 opening brackets.
    if (stack_.size() >= kRecursionLimit) {
      error_ = "recursion limit exceeded" + position_suffix(text_, prev_end());
      return false;
    }
    Value* v = slot();
    v->kind = kind;
    stack_.push_back(v);
    after_ = After::Open;
    return true;
  }

  bool close() {
    ++events_;
    stack_.pop_back();
    after_ = After::Value;
    return true;
  }

  Kind context() const { return stack_.empty() ? Kind::Null : stack_.back()->kind; }

  std::string eof_error() const {
    std::size_t i = text_.size();
    while (i > 0 && is_ws(text_[i - 1])) --i;
    // Separators raise no event, so the last character that isn't white space shows whether one
    // was read: `{"a"` ends inside an object, `{"a":` while a value is due.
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
    // The lexer counts the end of input as one more character read, so a position beyond the text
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
    std::size_t start = skip_ws(prev_end());
    bool passed_separator = false;
    // After a key a colon is due, after a value inside a container a comma; after an opening
    // bracket or a complete root, none.
    char due = after_ == After::Key ? ':' : (after_ == After::Value && !stack_.empty()) ? ',' : '\0';
    if (due != '\0' && start < len && text_[start] == due) {
      passed_separator = true;
      start = skip_ws(start + 1);
    }
    // Only white space, or a due separator and white space, follows the last accepted token, so
    // the text ended too early.
    if (start >= len) return eof_error();

    const char first = text_[start];
    // The parser words a malformed token as "- invalid ..." and a well-formed token in the wrong
    // place differently, so this tells the two apart.
    const bool lexer_fault = message.find("- invalid") != std::string_view::npos;
    auto at = [&](std::string_view what, std::size_t offset) { return std::string(what) + position_suffix(text_, offset); };

    // From here on the order of the checks matters: a missing separator is reported before the
    // token itself is judged. `[1 2]` has its second token at offset 3, which gives "expected `,`
    // or `]`" at column 4, while `[1,]` passes the comma and gives "trailing comma" at column 4.
    if (stack_.empty() && after_ == After::Value) return at("trailing characters", start + 1);
    if (!stack_.empty() && after_ == After::Key && !passed_separator) return at("expected `:`", start + 1);
    if (!stack_.empty() && after_ == After::Value && !passed_separator) {
      return at(context() == Kind::Object ? "expected `,` or `}`" : "expected `,` or `]`", start + 1);
    }
    if (context() == Kind::Object && after_ != After::Key) {
      // A key is due.
      if (first == '"' && lexer_fault) return string_fault(position, message);
      if (first == '}' && passed_separator) return at("trailing comma", start + 1);
      return at("key must be a string", start + 1);
    }
    // A value is due.
    if (first == ']' && passed_separator) return at("trailing comma", start + 1);
    if (!lexer_fault) return at("expected value", start + 1);
    if (first == '"') return string_fault(position, message);
    // Tested before the literal and number cases, so a token cut off by the end of the text, such
    // as `nul` or a lone `-`, counts as end of input; `nulx` goes on to "expected ident" at column
    // 4.
    if (position > len) return at("EOF while parsing a value", len);
    if ((first == 't' || first == 'f' || first == 'n') && position > start + 1) return at("expected ident", position);
    if (first == '-' || (first >= '0' && first <= '9')) return at("invalid number", position);
    return at("expected value", start + 1);
  }

  std::string_view text_;
  Value root_;
  std::vector<Value*> stack_;
  std::size_t events_ = 0;  // events taken, one per token
  After after_ = After::Nothing;
  std::string error_;
};

}  // namespace

void place_values(Value& root, std::string_view text) { TokenScanner(text).place(root); }

Result<Parsed> parse_leading_unplaced(std::string_view text) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    // nlohmann would skip a byte-order mark silently; we refuse it like any stray byte.
    return fail("expected value" + position_suffix(text, 1));
  }
  TreeBuilder builder(text);
  bool ok = false;
  try {
    // The last two arguments make the parser insist on the end of input after the value and refuse
    // comments.
    ok = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                   nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (ok) return Parsed{builder.take_root(), {}};
  std::string error = builder.error().empty() ? "invalid JSON" + position_suffix(text, text.size()) : builder.error();
  // For `1 2` this returns the value 1 together with the trailing-characters error; a fault inside
  // the root fails outright below.
  if (builder.root_complete()) return Parsed{builder.take_root(), std::move(error)};
  return fail(std::move(error));
}

Result<Parsed> parse_leading(std::string_view text) {
  auto parsed = parse_leading_unplaced(text);
  // Runs even when trailing text was found, since only the part of the text covered by the value
  // is walked.
  if (parsed) place_values(parsed->value, text);
  return parsed;
}

Result<Value> parse(std::string_view text) {
  auto parsed = parse_leading(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->trailing_error.empty()) return fail(std::move(parsed->trailing_error));
  return std::move(parsed->value);
}

Result<nlohmann::json> parse_nlohmann(std::string_view text) {
  // Going through `parse` rather than nlohmann's own reader keeps the depth limit, the byte-order
  // mark refusal and the error wording the same.
  auto v = parse(text);
  if (!v) return fail(v.error());
  return to_nlohmann(*v);
}

Result<nlohmann::ordered_json> parse_ordered_nlohmann(std::string_view text) {
  auto v = parse(text);
  if (!v) return fail(v.error());
  return to_ordered_nlohmann(*v);
}

}  // namespace tarvelin::json
