#pragma once
// Strict JSON: an order-keeping value, a strict reader and a writer.
//
// The reader accepts exactly one JSON value surrounded by JSON white space (space, tab, line
// feed, carriage return); a byte-order mark, a second value or any other trailing text is an
// error. Objects keep every member in document order, repeated keys included, so that record
// readers can refuse a repeated field while maps let the later entry win. Numbers keep their
// kind (unsigned, signed, float) and their source text, so integer fields can check ranges
// exactly. Error texts follow the wording users of serde_json know ("EOF while parsing an
// object at line 1 column 9", "trailing characters at line 1 column 5").
//
// The writer emits compact text or pretty text with two-space indentation; strings keep
// UTF-8 as it is and escape only the quotation mark, the backslash and control characters.
//
// Free-form values (command arguments, event payloads, whole documents) are nlohmann::json;
// the helpers below convert between the two.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tarvelin::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;   // Kind::Unsigned
  std::int64_t signed_value = 0;      // Kind::Signed (always negative when read from text)
  double float_value = 0;             // Kind::Float
  std::string text;                   // Kind::String: the content; numbers: the source text
  std::vector<Value> items;           // Kind::Array
  std::vector<Member> members;        // Kind::Object, in document order, repeats kept

  // Byte offsets into the source text (0 for built values): where the value starts and
  // where it ends (one past its last byte).
  std::size_t begin = 0;
  std::size_t end = 0;

  static Value null_value();
  static Value from_bool(bool b);
  static Value from_unsigned(std::uint64_t n);
  static Value from_signed(std::int64_t n);  // non-negative values become Kind::Unsigned
  static Value from_float(double d);
  static Value from_string(std::string s);
  static Value array();
  static Value object();

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  bool is_number() const { return kind == Kind::Unsigned || kind == Kind::Signed || kind == Kind::Float; }

  // The last member with this key (the one a map reader keeps), or null.
  const Value* find(std::string_view key) const;
  // Appends a member (objects only; no check for repeats).
  Value& add(std::string key, Value value);
  // Appends an item (arrays only).
  Value& push(Value value);
};

struct Member {
  std::string key;
  Value value;
  std::size_t key_end = 0;  // offset just past the key's closing quotation mark
};

// Defined here, not in the class: making a Value destroys a std::vector<Member>, which needs
// Member complete.
inline Value Value::null_value() { return Value{}; }

// Reads one JSON text strictly. The error text names the line and column.
Result<Value> parse(std::string_view text);

// Like `parse`, but a complete value followed by trailing text comes back together with the
// trailing-characters error, so that a record reader can report its own fault first (a
// streaming reader meets that fault before it sees what follows the value).
struct Parsed {
  Value value;
  std::string trailing_error;  // empty when nothing but white space follows the value
};
Result<Parsed> parse_leading(std::string_view text);

// Like `parse_leading`, but the source offsets (`begin`, `end`, `key_end`) are all left at 0:
// finding them costs a second look at the text, which a record reader needs only to report
// an error. `place_values` fills them in for a tree parsed from `text`.
Result<Parsed> parse_leading_unplaced(std::string_view text);
void place_values(Value& root, std::string_view text);

// Line and column of a byte offset as serde_json counts them (line from 1, column = bytes
// before the offset on its line), rendered as " at line L column C".
std::string position_suffix(std::string_view source, std::size_t offset);

// Writes a value: compact ("{\"a\":1}") or pretty (two-space indentation).
std::string write(const Value& value, bool pretty = false);

// Conversions to and from nlohmann::json. Objects there are sorted by key and keep one value
// per key: a repeated key keeps its last value.
nlohmann::json to_nlohmann(const Value& value);
Value from_nlohmann(const nlohmann::json& value);
// The same with objects kept in their member order (answers the page reads as written).
nlohmann::ordered_json to_ordered_nlohmann(const Value& value);

// Reads one JSON text strictly (same rules and errors as `parse`) into nlohmann::json.
Result<nlohmann::json> parse_nlohmann(std::string_view text);
Result<nlohmann::ordered_json> parse_ordered_nlohmann(std::string_view text);

// Writes nlohmann::json with this writer's rules (compact or pretty, UTF-8 kept).
std::string write_nlohmann(const nlohmann::json& value, bool pretty = false);

// A streaming writer. Values are appended in order; object members need `key` first.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void number(double d);  // NaN and infinities are written as null
  void string(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  void value(const Value& v);
  void value(const nlohmann::json& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Level {
    bool object;
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> levels_;
  std::string out_;
};

// Appends `s` as a JSON string literal (quotes included). Invalid UTF-8 bytes are written
// as U+FFFD so the output is always valid JSON.
void append_quoted(std::string& out, std::string_view s);

// How serde describes a value in "invalid type" and "invalid value" errors:
// `string "x"`, `integer \`5\``, `floating point \`1.5\``, `boolean \`true\``, `null`,
// `sequence`, `map`.
std::string describe(const Value& value);

// Formats a double as Rust's Display does, with a decimal point kept ("5120.0", "0.0000001").
std::string display_float(double d);

}  // namespace tarvelin::json
