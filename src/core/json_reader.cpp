#include "core/json.hpp"

#include <cstring>
#include <iterator>
#include <limits>

namespace tarvelin::json {

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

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
    if (mirror_) *mirror_ = p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char** mirror_ = nullptr;
};

enum class After : std::uint8_t { Nothing, Open, Key, Value };

class TreeBuilder {
 public:
  using json_t = nlohmann::json;

  explicit TreeBuilder(std::string_view text) : text_(text), cursor_(text.data()) {}

  const char** cursor_slot() { return &cursor_; }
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
  bool binary(json_t::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json_t::string_t& k) {
    Value* parent = stack_.back();
    parent->members.push_back(Member{std::move(k), Value{}, read_end()});
    prev_end_ = read_end();
    after_ = After::Key;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = describe_syntax_error(position, ex.what());
    return false;
  }

 private:
  std::size_t read_end() const { return static_cast<std::size_t>(cursor_ - text_.data()); }

  // The lexer reads one character past a number before it gives the number back.
  std::size_t number_end() const {
    std::size_t c = read_end();
    if (c > 0 && c <= text_.size() && !is_number_char(text_[c - 1])) return c - 1;
    return c;
  }

  // Where the value that ends the current event begins: after the previous token, white
  // space and at most one separator.
  std::size_t value_begin() const {
    std::size_t i = prev_end_;
    while (i < text_.size() && is_ws(text_[i])) ++i;
    if (i < text_.size() && (text_[i] == ',' || text_[i] == ':')) ++i;
    while (i < text_.size() && is_ws(text_[i])) ++i;
    return i;
  }

  Value* slot() {
    if (stack_.empty()) return &root_;
    Value* parent = stack_.back();
    if (parent->kind == Kind::Array) return &parent->items.emplace_back();
    return &parent->members.back().value;
  }

  bool scalar(Value v, std::size_t end, bool number = false) {
    v.begin = number ? end : value_begin();
    if (number) {
      while (v.begin > 0 && is_number_char(text_[v.begin - 1])) --v.begin;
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
      error_ = "recursion limit exceeded" + position_suffix(text_, end);
      return false;
    }
    Value* v = slot();
    v->kind = kind;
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

  Kind context() const { return stack_.empty() ? Kind::Null : stack_.back()->kind; }

  std::string eof_error() const {
    std::size_t i = text_.size();
    while (i > 0 && is_ws(text_[i - 1])) --i;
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
    char due = after_ == After::Key ? ':' : (after_ == After::Value && !stack_.empty()) ? ',' : '\0';
    if (due != '\0' && start < len && text_[start] == due) {
      passed_separator = true;
      start = skip_ws(start + 1);
    }
    if (start >= len) return eof_error();

    const char first = text_[start];
    const bool lexer_fault = message.find("- invalid") != std::string_view::npos;
    auto at = [&](std::string_view what, std::size_t offset) { return std::string(what) + position_suffix(text_, offset); };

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
    if (position > len) return at("EOF while parsing a value", len);
    if ((first == 't' || first == 'f' || first == 'n') && position > start + 1) return at("expected ident", position);
    if (first == '-' || (first >= '0' && first <= '9')) return at("invalid number", position);
    return at("expected value", start + 1);
  }

  std::string_view text_;
  const char* cursor_;
  Value root_;
  std::vector<Value*> stack_;
  std::size_t prev_end_ = 0;
  After after_ = After::Nothing;
  std::string error_;
};

}  // namespace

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
  if (!parsed->trailing_error.empty()) return fail(std::move(parsed->trailing_error));
  return std::move(parsed->value);
}

Result<nlohmann::json> parse_nlohmann(std::string_view text) {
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
