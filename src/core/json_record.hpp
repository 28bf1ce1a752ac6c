#pragma once
// One declarative description per record drives both its strict reading and its ordered
// writing.
//
//   struct DetachedSignature { std::string alg; std::string kid; std::string sig; };
//   template <> struct json::Record<DetachedSignature> {
//     static constexpr std::string_view name = "DetachedSignature";
//     static constexpr bool positional = true;          // also readable as [alg, kid, sig]
//     static constexpr auto fields = std::tuple{
//         json::field("alg", &DetachedSignature::alg, json::or_default),
//         json::field("kid", &DetachedSignature::kid, json::or_default),
//         json::field("sig", &DetachedSignature::sig)};  // required
//   };
//   Result<DetachedSignature> r = json::read<DetachedSignature>(text);
//   std::string out = json::to_string(sig);                  // {"alg":"","kid":"…","sig":"…"}
//
// Reading rules (as serde's derived readers have them): keys not declared are skipped; a
// declared key given twice fails with "duplicate field `x`"; a required key that is absent
// fails with "missing field `x`"; a wrong JSON type fails with "invalid type: …, expected …";
// an integer out of its field's range fails with "invalid value: …, expected …". A record
// marked positional also reads a JSON array of its fields in declared order: fields missing
// at the end take their defaults, a missing required one fails with "invalid length N,
// expected struct X with M elements", and one element too many with "trailing characters".
// Errors from text carry " at line L column C".
//
// A text is read in one pass straight into the fields (`Scanner`, no value tree) when it is
// well formed and fits the type; any fault sends it through the tree of `parse`, which finds
// the same fault again and names it. Types holding free-form values (json::Value,
// nlohmann::json) are always read through the tree.
//
// Field kinds: required (default), `json::or_default` (value-initialised when absent), a
// value (`json::field("port", &R::port, std::uint16_t{25565})`) or a function returning the
// default (`[] { return std::string("x"); }`). std::optional members are never required: an
// absent key and null both read as empty. `.alias("other")` lets a second key fill the field
// (both keys present counts as a repeat); `.omit_when_empty()` leaves an empty optional's key
// out when writing (it is written as null otherwise).
//
// Supported member types: bool, std::string, unsigned and signed integers (strict ranges),
// double, float, std::filesystem::path (as text), std::optional<T>, std::vector<T>, std::map<std::string, T> (a repeated key keeps its
// last value), json::OrderedMap<T>, json::Value, nlohmann::json, and nested records.
#include <concepts>
#include <filesystem>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_scan.hpp"
#include "core/result.hpp"
#include "core/strings.hpp"

namespace tarvelin::json {

// Specialise for each record type: `name`, `fields`, optionally `positional`.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::fields; };

// A map that keeps the order in which keys first appeared; a repeated key replaces the value
// in place.
template <class T>
struct OrderedMap {
  std::vector<std::pair<std::string, T>> entries;

  const T* find(std::string_view key) const {
    for (const auto& [k, v] : entries) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  T& set(std::string key, T value) {
    for (auto& [k, v] : entries) {
      if (k == key) return v = std::move(value);
    }
    entries.emplace_back(std::move(key), std::move(value));
    return entries.back().second;
  }
  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  bool operator==(const OrderedMap&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Field descriptions

struct Required {};
struct OrDefault {};
inline constexpr OrDefault or_default{};

template <class R, class M, class D>
struct Field {
  using member_type = M;
  std::string_view key;
  M R::*member;
  D fallback;
  std::string_view alias_key{};
  bool omit_when_empty_ = false;

  constexpr Field alias(std::string_view other) const {
    Field copy = *this;
    copy.alias_key = other;
    return copy;
  }
  // Writing leaves the key out entirely while the (std::optional) member is empty.
  constexpr Field omit_when_empty() const {
    Field copy = *this;
    copy.omit_when_empty_ = true;
    return copy;
  }
};

template <class R, class M>
constexpr Field<R, M, Required> field(std::string_view key, M R::*member) {
  return {key, member, Required{}};
}

template <class R, class M, class D>
constexpr Field<R, M, D> field(std::string_view key, M R::*member, D fallback) {
  return {key, member, fallback};
}

// ---------------------------------------------------------------------------------------------
// Reading context: knows the source text (for positions) or that the value was built.

class Context {
 public:
  explicit Context(std::string_view source, bool has_source) : source_(source), has_source_(has_source) {}
  // The context of `json::read`, which owns `root`: its strings may be moved out as they are
  // read, and its source offsets are found only when an error needs one.
  Context(std::string_view source, Value& root)
      : source_(source), has_source_(true), unplaced_(&root), owns_tree_(true) {}

  // The message with the position suffix when the value came from text.
  std::string at(std::string message, std::size_t offset) const {
    if (!has_source_) return message;
    return message + position_suffix(source_, offset);
  }
  // The same at where `v` begins or ends in the source.
  std::string at_begin(std::string message, const Value& v, std::size_t plus = 0) const {
    place();
    return at(std::move(message), v.begin + plus);
  }
  std::string at_end(std::string message, const Value& v) const {
    place();
    return at(std::move(message), v.end);
  }
  std::string invalid_type(const Value& v, std::string_view expected) const {
    bool container = v.kind == Kind::Array || v.kind == Kind::Object;
    std::string message = cat("invalid type: ", describe(v), ", expected ", expected);
    return container ? at_begin(std::move(message), v) : at_end(std::move(message), v);
  }
  std::string invalid_value(const Value& v, std::string_view expected) const {
    return at_end(cat("invalid value: ", describe(v), ", expected ", expected), v);
  }
  // Where serde reports a repeated key: after the key and the white space that follows it.
  std::size_t after_key(const Member& m) const {
    place();
    std::size_t i = m.key_end;
    while (i < source_.size() && (source_[i] == ' ' || source_[i] == '\t' || source_[i] == '\n' || source_[i] == '\r')) ++i;
    return i;
  }
  std::string at_repeated_key(std::string message, const Member& m) const { return at(std::move(message), after_key(m)); }
  bool has_source() const { return has_source_; }

  // A string of the tree, moved out when the tree belongs to the reader, else copied.
  void take(const std::string& from, std::string& to) const {
    if (owns_tree_) {
      to = std::move(const_cast<std::string&>(from));
    } else {
      to = from;
    }
  }

 private:
  // Offsets are read only from a placed tree; strings moved out by then leave them intact.
  void place() const {
    if (!unplaced_) return;
    place_values(*unplaced_, source_);
    unplaced_ = nullptr;
  }

  std::string_view source_;
  bool has_source_;
  mutable Value* unplaced_ = nullptr;
  bool owns_tree_ = false;
};

// ---------------------------------------------------------------------------------------------
// Codecs: how one C++ type reads from and writes to JSON.

template <class T, class Enable = void>
struct Codec;

namespace detail {

// Scans the members of an object, each through `member(key, scanner)`, which takes its value.
template <class Member>
bool scan_members(Scanner& s, Member member) {
  if (!s.open('{')) return false;
  if (s.close('}')) return true;
  std::string key;
  do {
    if (!s.string(key) || !s.take(':') || !member(key, s)) return false;
  } while (s.take(','));
  return s.close('}');
}

}  // namespace detail

template <>
struct Codec<bool> {
  static std::string_view expecting() { return "a boolean"; }
  static Status read(const Value& v, bool& out, const Context& cx) {
    if (v.kind != Kind::Bool) return fail(cx.invalid_type(v, expecting()));
    out = v.boolean;
    return {};
  }
  static constexpr bool scannable = true;
  static bool scan(Scanner& s, bool& out) {
    out = s.peek() == 't';
    return s.literal(out ? "true" : "false");
  }
  static void write(const bool& b, Writer& w) { w.boolean(b); }
};

template <>
struct Codec<std::string> {
  static std::string_view expecting() { return "a string"; }
  static Status read(const Value& v, std::string& out, const Context& cx) {
    if (v.kind != Kind::String) return fail(cx.invalid_type(v, expecting()));
    cx.take(v.text, out);
    return {};
  }
  static constexpr bool scannable = true;
  static bool scan(Scanner& s, std::string& out) { return s.string(out); }
  static void write(const std::string& s, Writer& w) { w.string(s); }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_unsigned_v<T>) return sizeof(T) == 8 ? "u64" : "u32";
  else return sizeof(T) == 8 ? "i64" : "i32";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string_view expecting() { return integer_name<T>(); }
  static Status read(const Value& v, T& out, const Context& cx) {
    if (v.kind == Kind::Unsigned) {
      if (v.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail(cx.invalid_value(v, expecting()));
      }
      out = static_cast<T>(v.unsigned_value);
      return {};
    }
    if (v.kind == Kind::Signed) {
      if constexpr (std::is_unsigned_v<T>) {
        return fail(cx.invalid_value(v, expecting()));
      } else {
        if (v.signed_value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return fail(cx.invalid_value(v, expecting()));
        }
        out = static_cast<T>(v.signed_value);
        return {};
      }
    }
    return fail(cx.invalid_type(v, expecting()));
  }
  static constexpr bool scannable = true;
  static bool scan(Scanner& s, T& out) {
    ScannedNumber n;
    if (!s.number(n)) return false;
    if (n.kind == Kind::Unsigned) {
      if (n.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(n.unsigned_value);
      return true;
    }
    if constexpr (std::is_signed_v<T>) {
      if (n.kind == Kind::Signed && n.signed_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        out = static_cast<T>(n.signed_value);
        return true;
      }
    }
    return false;
  }
  static void write(const T& n, Writer& w) {
    if constexpr (std::is_unsigned_v<T>) {
      w.number(static_cast<std::uint64_t>(n));
    } else {
      w.number(static_cast<std::int64_t>(n));
    }
  }
};

template <>
struct Codec<double> {
  static std::string_view expecting() { return "f64"; }
  static Status read(const Value& v, double& out, const Context& cx) {
    switch (v.kind) {
      case Kind::Unsigned: out = static_cast<double>(v.unsigned_value); return {};
      case Kind::Signed: out = static_cast<double>(v.signed_value); return {};
      case Kind::Float: out = v.float_value; return {};
      default: return fail(cx.invalid_type(v, expecting()));
    }
  }
  static constexpr bool scannable = true;
  static bool scan(Scanner& s, double& out) {
    ScannedNumber n;
    if (!s.number(n)) return false;
    switch (n.kind) {
      case Kind::Unsigned: out = static_cast<double>(n.unsigned_value); return true;
      case Kind::Signed: out = static_cast<double>(n.signed_value); return true;
      default: out = n.float_value; return true;
    }
  }
  static void write(const double& d, Writer& w) { w.number(d); }
};

// File paths travel as their UTF-8 text.
template <>
struct Codec<std::filesystem::path> {
  static std::string_view expecting() { return "path string"; }
  static Status read(const Value& v, std::filesystem::path& out, const Context& cx) {
    if (v.kind != Kind::String) return fail(cx.invalid_type(v, expecting()));
    out = std::filesystem::path(v.text);
    return {};
  }
  static constexpr bool scannable = true;
  static bool scan(Scanner& s, std::filesystem::path& out) {
    std::string text;
    if (!s.string(text)) return false;
    out = std::filesystem::path(std::move(text));
    return true;
  }
  static void write(const std::filesystem::path& p, Writer& w) { w.string(p.string()); }
};

template <>
struct Codec<float> {
  static std::string_view expecting() { return "f32"; }
  static Status read(const Value& v, float& out, const Context& cx) {
    double d = 0;
    if (auto s = Codec<double>::read(v, d, cx); !s) return fail(cx.invalid_type(v, expecting()));
    out = static_cast<float>(d);
    return {};
  }
  static constexpr bool scannable = true;
  static bool scan(Scanner& s, float& out) {
    double d = 0;
    if (!Codec<double>::scan(s, d)) return false;
    out = static_cast<float>(d);
    return true;
  }
  static void write(const float& f, Writer& w) { w.number(static_cast<double>(f)); }
};

template <>
struct Codec<Value> {
  static std::string_view expecting() { return "any valid JSON value"; }
  static Status read(const Value& v, Value& out, const Context&) {
    out = v;
    return {};
  }
  // Documents that keep free-form values are read through the tree.
  static constexpr bool scannable = false;
  static void write(const Value& v, Writer& w) { w.value(v); }
};

template <>
struct Codec<nlohmann::json> {
  static std::string_view expecting() { return "any valid JSON value"; }
  static Status read(const Value& v, nlohmann::json& out, const Context&) {
    out = to_nlohmann(v);
    return {};
  }
  static constexpr bool scannable = false;
  static void write(const nlohmann::json& v, Writer& w) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string_view expecting() { return Codec<T>::expecting(); }
  static Status read(const Value& v, std::optional<T>& out, const Context& cx) {
    if (v.kind == Kind::Null) {
      out.reset();
      return {};
    }
    T inner{};
    if (auto s = Codec<T>::read(v, inner, cx); !s) return s;
    out = std::move(inner);
    return {};
  }
  static constexpr bool scannable = Codec<T>::scannable;
  static bool scan(Scanner& s, std::optional<T>& out) {
    if (s.peek() == 'n') {
      out.reset();
      return s.literal("null");
    }
    T inner{};
    if (!Codec<T>::scan(s, inner)) return false;
    out = std::move(inner);
    return true;
  }
  static void write(const std::optional<T>& o, Writer& w) {
    if (o) {
      Codec<T>::write(*o, w);
    } else {
      w.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string_view expecting() { return "a sequence"; }
  static Status read(const Value& v, std::vector<T>& out, const Context& cx) {
    if (v.kind != Kind::Array) return fail(cx.invalid_type(v, expecting()));
    out.clear();
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
      T element{};
      if (auto s = Codec<T>::read(item, element, cx); !s) return s;
      out.push_back(std::move(element));
    }
    return {};
  }
  static constexpr bool scannable = Codec<T>::scannable;
  static bool scan(Scanner& s, std::vector<T>& out) {
    if (!s.open('[')) return false;
    out.clear();
    if (s.close(']')) return true;
    do {
      T element{};
      if (!Codec<T>::scan(s, element)) return false;
      out.push_back(std::move(element));
    } while (s.take(','));
    return s.close(']');
  }
  static void write(const std::vector<T>& list, Writer& w) {
    w.begin_array();
    for (const auto& item : list) Codec<T>::write(item, w);
    w.end_array();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string_view expecting() { return "a map"; }
  static Status read(const Value& v, std::map<std::string, T>& out, const Context& cx) {
    if (v.kind != Kind::Object) return fail(cx.invalid_type(v, expecting()));
    out.clear();
    std::string key;
    for (const auto& m : v.members) {
      T element{};
      if (auto s = Codec<T>::read(m.value, element, cx); !s) return s;
      cx.take(m.key, key);
      // Saved maps come in key order, so the end is the right place nearly always.
      out.insert_or_assign(out.end(), std::move(key), std::move(element));
    }
    return {};
  }
  static constexpr bool scannable = Codec<T>::scannable;
  static bool scan(Scanner& s, std::map<std::string, T>& out) {
    out.clear();
    return detail::scan_members(s, [&](std::string& key, Scanner& scanner) {
      T element{};
      if (!Codec<T>::scan(scanner, element)) return false;
      out.insert_or_assign(out.end(), std::move(key), std::move(element));
      return true;
    });
  }
  static void write(const std::map<std::string, T>& map, Writer& w) {
    w.begin_object();
    for (const auto& [k, item] : map) {
      w.key(k);
      Codec<T>::write(item, w);
    }
    w.end_object();
  }
};

template <class T>
struct Codec<OrderedMap<T>> {
  static std::string_view expecting() { return "a map"; }
  static Status read(const Value& v, OrderedMap<T>& out, const Context& cx) {
    if (v.kind != Kind::Object) return fail(cx.invalid_type(v, expecting()));
    out.entries.clear();
    for (const auto& m : v.members) {
      T element{};
      if (auto s = Codec<T>::read(m.value, element, cx); !s) return s;
      out.set(m.key, std::move(element));
    }
    return {};
  }
  static constexpr bool scannable = Codec<T>::scannable;
  static bool scan(Scanner& s, OrderedMap<T>& out) {
    out.entries.clear();
    return detail::scan_members(s, [&](std::string& key, Scanner& scanner) {
      T element{};
      if (!Codec<T>::scan(scanner, element)) return false;
      out.set(std::move(key), std::move(element));
      return true;
    });
  }
  static void write(const OrderedMap<T>& map, Writer& w) {
    w.begin_object();
    for (const auto& [k, item] : map.entries) {
      w.key(k);
      Codec<T>::write(item, w);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------------
// Records

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M, class D>
constexpr bool is_required(const Field<R, M, D>&) {
  return std::is_same_v<D, Required> && !is_optional<M>::value;
}

template <class R, class M, class D>
void apply_default(const Field<R, M, D>& f, R& out) {
  if constexpr (std::is_same_v<D, Required> || std::is_same_v<D, OrDefault>) {
    out.*(f.member) = M{};
  } else if constexpr (std::is_invocable_v<const D&>) {
    out.*(f.member) = static_cast<M>(f.fallback());
  } else {
    out.*(f.member) = static_cast<M>(f.fallback);
  }
}

template <class T>
constexpr bool positional_of() {
  if constexpr (requires { Record<T>::positional; }) {
    return Record<T>::positional;
  } else {
    return false;
  }
}

template <class T>
std::string struct_name() {
  return cat("struct ", Record<T>::name);
}

// Whether every field of record T can be scanned.
template <class T, std::size_t... I>
constexpr bool fields_scannable(std::index_sequence<I...>) {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
  return (Codec<typename std::tuple_element_t<I, Fields>::member_type>::scannable && ...);
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  static constexpr auto& fields = Record<T>::fields;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

  static std::string expecting() { return detail::struct_name<T>(); }

  static Status read(const Value& v, T& out, const Context& cx) {
    if (v.kind == Kind::Object) return read_object(v, out, cx);
    if (v.kind == Kind::Array && detail::positional_of<T>()) return read_array(v, out, cx);
    return fail(cx.invalid_type(v, expecting()));
  }

  static constexpr bool scannable = detail::fields_scannable<T>(std::make_index_sequence<count>{});

  static bool scan(Scanner& s, T& out) {
    const char next = s.peek();
    if (next == '{') return scan_object(s, out);
    if constexpr (detail::positional_of<T>()) {
      if (next == '[') return scan_array(s, out);
    }
    return false;
  }

  static void write(const T& record, Writer& w) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(record.*(f.member))>;
                if constexpr (detail::is_optional<M>::value) {
                  if (f.omit_when_empty_ && !(record.*(f.member))) return;
                }
                w.key(f.key);
                Codec<M>::write(record.*(f.member), w);
              }(),
              ...);
        },
        fields);
    w.end_object();
  }

 private:
  // Reads member `m` into the field it names, if any; `seen` marks fields already filled.
  template <std::size_t... I>
  static Status read_member(const Member& m, T& out, bool (&seen)[count], const Context& cx,
                            std::index_sequence<I...>) {
    Status result;
    bool matched = false;
    (
        [&] {
          if (matched) return;
          const auto& f = std::get<I>(fields);
          if (m.key != f.key && (f.alias_key.empty() || m.key != f.alias_key)) return;
          matched = true;
          if (seen[I]) {
            result = fail(cx.at_repeated_key(cat("duplicate field `", f.key, "`"), m));
            return;
          }
          seen[I] = true;
          using M = std::remove_cvref_t<decltype(out.*(f.member))>;
          result = Codec<M>::read(m.value, out.*(f.member), cx);
        }(),
        ...);
    return result;
  }

  // Reads the value of member `key` into the field it names (a field seen before gives up), or
  // skips it.
  template <std::size_t... I>
  static bool scan_member(std::string_view key, Scanner& s, T& out, bool (&seen)[count], std::index_sequence<I...>) {
    bool matched = false;
    bool ok = true;
    (
        [&] {
          if (matched) return;
          const auto& f = std::get<I>(fields);
          if (key != f.key && (f.alias_key.empty() || key != f.alias_key)) return;
          matched = true;
          using M = std::remove_cvref_t<decltype(out.*(f.member))>;
          ok = !seen[I] && Codec<M>::scan(s, out.*(f.member));
          seen[I] = true;
        }(),
        ...);
    return matched ? ok : s.skip_value();
  }

  // Fields not seen take their defaults; a required one gives up.
  static bool fill_defaults(T& out, const bool (&seen)[count], std::size_t from = 0) {
    bool ok = true;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t i = index++;
                if (!ok || i < from || seen[i]) return;
                if (detail::is_required(f)) {
                  ok = false;
                } else {
                  detail::apply_default(f, out);
                }
              }(),
              ...);
        },
        fields);
    return ok;
  }

  static bool scan_object(Scanner& s, T& out) {
    bool seen[count] = {};
    return detail::scan_members(s,
                                [&](const std::string& key, Scanner& scanner) {
                                  return scan_member(key, scanner, out, seen, std::make_index_sequence<count>{});
                                }) &&
           fill_defaults(out, seen);
  }

  // The array form: fields in declared order, the missing ones at the end defaulted.
  static bool scan_array(Scanner& s, T& out) {
    if (!s.open('[')) return false;
    bool closed = s.close(']');
    std::size_t given = 0;
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!ok || closed) return;
                if (given > 0 && !s.take(',')) {
                  ok = false;
                  return;
                }
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                ok = Codec<M>::scan(s, out.*(f.member));
                ++given;
                closed = ok && s.close(']');
              }(),
              ...);
        },
        fields);
    // Not closed after every field: more elements follow, which only the full reader reports.
    if (!ok || !closed) return false;
    const bool seen[count] = {};
    return fill_defaults(out, seen, given);
  }

  static Status read_object(const Value& v, T& out, const Context& cx) {
    bool seen[count] = {};
    for (const auto& m : v.members) {
      if (auto s = read_member(m, out, seen, cx, std::make_index_sequence<count>{}); !s) return s;
    }
    Status result;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t i = index++;
                if (!result || seen[i]) return;
                if (detail::is_required(f)) {
                  result = fail(cx.at_end(cat("missing field `", f.key, "`"), v));
                } else {
                  detail::apply_default(f, out);
                }
              }(),
              ...);
        },
        fields);
    return result;
  }

  static Status read_array(const Value& v, T& out, const Context& cx) {
    Status result;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t i = index++;
                if (!result) return;
                if (i < v.items.size()) {
                  using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                  result = Codec<M>::read(v.items[i], out.*(f.member), cx);
                } else if (detail::is_required(f)) {
                  result = fail(cx.at_end(cat("invalid length ", i, ", expected ", expecting(), " with ", count,
                                              count == 1 ? " element" : " elements"),
                                          v));
                } else {
                  detail::apply_default(f, out);
                }
              }(),
              ...);
        },
        fields);
    if (!result) return result;
    if (v.items.size() > count) {
      if (cx.has_source()) return fail(cx.at_begin("trailing characters", v.items[count], 1));
      return fail(cat("invalid length ", v.items.size(), ", expected fewer elements in array"));
    }
    return {};
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points

// Reads a JSON text in one pass straight into `out`: false for anything that pass does not
// take, with no word on why (faults of the text and of the record alike). What it takes,
// `read_through_tree` reads the same.
template <class T>
  requires(Codec<T>::scannable)
bool scan_document(std::string_view text, T& out) {
  Scanner scanner(text);
  return Codec<T>::scan(scanner, out) && scanner.at_end();
}

// Reads a JSON text strictly as T through the value tree of `parse`, naming any fault.
template <class T>
Result<T> read_through_tree(std::string_view text) {
  auto parsed = parse_leading_unplaced(text);
  if (!parsed) return fail(parsed.error());
  T out{};
  if (auto s = Codec<T>::read(parsed->value, out, Context(text, parsed->value)); !s) return fail(s.error());
  if (!parsed->trailing_error.empty()) return fail(std::move(parsed->trailing_error));
  return out;
}

// Reads a JSON text strictly as T (any supported type, records included). Well-formed
// documents take the one pass; whatever it cannot take is read again through the tree, which
// names the fault.
template <class T>
Result<T> read(std::string_view text) {
  if constexpr (Codec<T>::scannable) {
    T out{};
    if (scan_document(text, out)) return out;
  }
  return read_through_tree<T>(text);
}

// Reads an already parsed or built value as T. Errors carry positions only when `source` is
// the text the value was parsed from.
template <class T>
Result<T> from_value(const Value& value, std::string_view source = {}) {
  T out{};
  if (auto s = Codec<T>::read(value, out, Context(source, !source.empty())); !s) return fail(s.error());
  return out;
}

// Reads nlohmann::json (for example a command's argument object) as T, without positions.
template <class T>
Result<T> from_nlohmann_as(const nlohmann::json& value) {
  return from_value<T>(from_nlohmann(value));
}

// Writes T compactly: records as objects in declared key order.
template <class T>
std::string to_string(const T& value) {
  Writer w(false);
  Codec<T>::write(value, w);
  return w.take();
}

// Writes T pretty-printed with two-space indentation, no final line break.
template <class T>
std::string to_string_pretty(const T& value) {
  Writer w(true);
  Codec<T>::write(value, w);
  return w.take();
}

// T as nlohmann::ordered_json, records keeping their declared member order.
template <class T>
nlohmann::ordered_json to_ordered_nlohmann_as(const T& value) {
  auto parsed = parse(to_string(value));
  return parsed ? to_ordered_nlohmann(*parsed) : nlohmann::ordered_json();
}

// T as nlohmann::json (objects then sorted by key, as nlohmann keeps them).
template <class T>
nlohmann::json to_nlohmann_as(const T& value) {
  auto parsed = parse(to_string(value));
  return parsed ? to_nlohmann(*parsed) : nlohmann::json();
}

}  // namespace tarvelin::json
