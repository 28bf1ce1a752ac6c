#pragma once
// The maker's signed live document: its typed view, the one gate every copy passes, and the
// mirror lists it carries.
//
// `parse_signed_live` is the only way from a `SignedLive` to something the launcher uses: the
// detached signature must verify over the exact body bytes with the content keyring, the body
// must read strictly as `Live` (types enforced, a repeated known key refused, "ui" and
// "strings" counting as one key), at least one of `settings`, `mirrors` and `ui` must hold an
// entry, and the same body is then read again as one generic JSON value that the page and the
// tuning store read whole. Every failure is the same "nothing": no log, no reason, no state.
// Pure; any thread, several calls at once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.hpp"

namespace tarvelin {

// The document text exactly as a mirror served it, and the text of its ".sig" companion.
struct SignedLive {
  std::string body;
  std::string signature;
  bool operator==(const SignedLive&) const = default;
};

// The typed view of a verified live document. The top-level tuning sections and the page's
// own keys are not fields here; they are read from the whole-document value.
struct Live {
  std::string schema;
  std::uint32_t revision = 0;
  std::string generated;
  std::map<std::string, nlohmann::json> settings;
  std::map<std::string, nlohmann::json> conditions;
  std::map<std::string, std::string> endpoints;
  std::map<std::string, std::vector<std::string>> mirrors;
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> ui;  // from "ui" or, under its other name, "strings"
  std::vector<nlohmann::json> backdrops;
  nlohmann::json notice;  // any value, null included
};

// A verified document: the typed view and the whole document as one value.
using VerifiedLive = std::pair<Live, nlohmann::json>;

}  // namespace tarvelin

template <>
struct tarvelin::json::Record<tarvelin::SignedLive> {
  static constexpr std::string_view name = "SignedLive";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("body", &SignedLive::body),
                                            json::field("signature", &SignedLive::signature)};
};

template <>
struct tarvelin::json::Record<tarvelin::Live> {
  static constexpr std::string_view name = "Live";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      json::field("schema", &Live::schema, json::or_default),
      json::field("revision", &Live::revision, json::or_default),
      json::field("generated", &Live::generated, json::or_default),
      json::field("settings", &Live::settings, json::or_default),
      json::field("conditions", &Live::conditions, json::or_default),
      json::field("endpoints", &Live::endpoints, json::or_default),
      json::field("mirrors", &Live::mirrors, json::or_default),
      json::field("links", &Live::links, json::or_default),
      json::field("ui", &Live::ui, json::or_default).alias("strings"),
      json::field("backdrops", &Live::backdrops, json::or_default),
      json::field("notice", &Live::notice, json::or_default)};
};

namespace tarvelin {

// Verifies and reads a copy of the document; nothing on any failure.
std::optional<VerifiedLive> parse_signed_live(const SignedLive& signed_live);

// The addresses `mirrors` holds under `name`, in order and unfiltered; empty when absent.
std::vector<std::string> mirror_urls(const Live& live, std::string_view name);

}  // namespace tarvelin
