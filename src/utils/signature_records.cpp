// Reading of the two signature records from their JSON text: an object with the declared keys
// (others ignored) or an array of exactly as many strings, read in declared order.
#include <nlohmann/json.hpp>

#include <set>

#include "core/strings.hpp"
#include "utils/signing.hpp"

namespace tarvelin {
namespace {

// Ties one JSON key to the string it fills. `value` points into the caller's record, so a slot
// must not outlive that record. The order of the slots is the order in which array elements are
// read.
struct FieldSlot {
  const char* name;
  std::string* value;
  bool required;
};

// Names a value for an error message. The string case is reached only when the whole text is one
// JSON string, since string elements and fields pass their checks before this is asked.
std::string type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return cat("boolean `", v.get<bool>() ? "true" : "false", "`");
    case nlohmann::json::value_t::number_integer: return cat("integer `", v.dump(), "`");
    case nlohmann::json::value_t::number_unsigned: return cat("integer `", v.dump(), "`");
    case nlohmann::json::value_t::number_float: return cat("floating point `", v.dump(), "`");
    case nlohmann::json::value_t::string: return cat("string ", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// Parses the whole text first, then fills the slots one by one. A failure midway leaves earlier
// slots written: `["ed25519","k1",5]` sets `alg` and `kid` before the third element fails. The
// callers therefore return their record only on success.
Status read_record(std::string_view text, std::string_view record_name, std::span<FieldSlot> fields) {
  std::set<std::string> seen;
  std::string duplicate;
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(
        text.begin(), text.end(),
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          // Repeated keys have to be caught during parsing, because the finished object holds one
          // value per key. Depth 1 means the keys of the outermost object, so the same name inside
          // a nested value does not count, and undeclared keys may repeat.
          if (depth == 1 && event == nlohmann::json::parse_event_t::key && duplicate.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            for (const FieldSlot& f : fields) {
              if (key == f.name && !seen.insert(key).second) duplicate = key;
            }
          }
          return true;
        });
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!duplicate.empty()) return fail(cat("duplicate field `", duplicate, "`"));

  if (value.is_array()) {
    // The array form has no optional places: a two-element array for a three-field record fails,
    // and a null element is refused even where the object form would accept null.
    if (value.size() != fields.size()) {
      return fail(cat("invalid length ", value.size(), ", expected ", record_name, " with ", fields.size(),
                      " elements"));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!value[i].is_string()) return fail(cat("invalid type: ", type_name(value[i]), ", expected a string"));
      *fields[i].value = value[i].get<std::string>();
    }
    return {};
  }
  if (!value.is_object()) return fail(cat("invalid type: ", type_name(value), ", expected ", record_name));
  for (const FieldSlot& f : fields) {
    auto it = value.find(f.name);
    // For an optional field, a missing key and an explicit null both leave the string as it was,
    // here empty. A required field fails on either, with a different message for each.
    if (it == value.end() || it->is_null()) {
      if (it == value.end() && f.required) return fail(cat("missing field `", f.name, "`"));
      if (it != value.end() && f.required) return fail("invalid type: null, expected a string");
      continue;
    }
    if (!it->is_string()) return fail(cat("invalid type: ", type_name(*it), ", expected a string"));
    *f.value = it->get<std::string>();
  }
  return {};
}

}  // namespace

// An omitted `alg` or `kid` stays empty. `signature_alg_supported` accepts the empty algorithm,
// and `verify_with_keyring` takes an empty key id as a request to try every entry.
Result<DetachedSignature> read_detached_signature(std::string_view text) {
  DetachedSignature out;
  FieldSlot fields[] = {{"alg", &out.alg, false}, {"kid", &out.kid, false}, {"sig", &out.sig, true}};
  if (auto st = read_record(text, "struct DetachedSignature", fields); !st) return fail(st.error());
  return out;
}

// An omitted `file` is not an error here. It stays empty and so does not match a named asset when
// `verify_release_digest` compares the two.
Result<ReleaseSignature> read_release_signature(std::string_view text) {
  ReleaseSignature out;
  FieldSlot fields[] = {
      {"alg", &out.alg, false}, {"kid", &out.kid, false}, {"file", &out.file, false}, {"sig", &out.sig, true}};
  if (auto st = read_record(text, "struct ReleaseSignature", fields); !st) return fail(st.error());
  return out;
}

}  // namespace tarvelin
