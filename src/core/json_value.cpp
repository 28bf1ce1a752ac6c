/*
 * Builds JSON values, looks members up in them, words them for error messages and converts them to
 * and from nlohmann's types. The factories set a value's kind together with the field that kind
 * uses, so the switches further down can go by the kind alone. Objects keep their members in the
 * order they were added and may hold a key twice; lookup and conversion to nlohmann both let the
 * last one win. Floats are put into words by expanding their shortest round-trip digits, which
 * json_writer.cpp also relies on for floats of middling size.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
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

// Zero and up become Unsigned, so a Signed value made here is below zero: 5 gives Unsigned 5,
// while -5 stays Signed.
Value Value::from_signed(std::int64_t n) {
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

// Searches from the back, so of two members with the same key the one added last is found. The
// kind is not checked; a value without members answers nullptr. The pointer leads into this value
// and must not outlive it.
const Value* Value::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

// Appends without looking for the key, so a repeated key leaves both members in place. The kind is
// not touched, so start from `object()`. The reference is to the stored value, which lets a caller
// go on filling it.
Value& Value::add(std::string key, Value value) {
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
  // An offset past the end counts as the end, so the loop stays inside the text.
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
        // Control bytes without a short form get hex digits with no leading zero: 0x1b gives 1b,
        // 0x01 just 1. Bytes from 0x80 up pass through unchanged.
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
  // -1.2345e-07 has the digits 12345 and point -6, so six zeros follow "0." and the result is
  // 0.00000012345; the sign comes back at the end.
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1.5e+03 has the digits 15 and point 4, so two zeros fill it up to 1500.
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // 1.2345e+02 has point 3, which splits the digits into 123.45.
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

}  // namespace

// NaN and the infinities are answered first because their text has no exponent for `plain_decimal`
// to read. Whole numbers get ".0" so that they still read as floats.
std::string display_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string s = plain_decimal(d);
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
      // Assigning by key leaves a repeated key once, with its last value; the ordered type keeps
      // it where it first appeared.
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
    case t::discarded: return Value{};
    case t::boolean: return Value::from_bool(value.get<bool>());
    case t::number_unsigned: return Value::from_unsigned(value.get<std::uint64_t>());
    // A non-negative number that nlohmann holds as signed comes back as Unsigned.
    case t::number_integer: return Value::from_signed(value.get<std::int64_t>());
    case t::number_float: return Value::from_float(value.get<double>());
    case t::string: return Value::from_string(value.get<std::string>());
    // The bytes are not carried over; the result is an empty array.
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

}  // namespace tarvelin::json
