#pragma once
// Everything of the verified live document that drives texts and addresses, in one answer:
// revision, text overrides, links, endpoints, mirror lists and settings (with "conditions"
// laid over "settings"). Without a verified document: version 0 and five empty objects.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.hpp"
#include "launcher/live.hpp"

namespace tarvelin {

struct UiTextBundle {
  std::uint32_t version = 0;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> links;
  std::map<std::string, std::string> endpoints;
  std::map<std::string, std::vector<std::string>> mirrors;
  std::map<std::string, nlohmann::json> settings;
};

namespace json {
template <>
struct Record<UiTextBundle> {
  static constexpr std::string_view name = "UiTextBundle";
  static constexpr auto fields = std::tuple{
      json::field("version", &UiTextBundle::version),
      json::field("strings", &UiTextBundle::strings),
      json::field("links", &UiTextBundle::links),
      json::field("endpoints", &UiTextBundle::endpoints),
      json::field("mirrors", &UiTextBundle::mirrors),
      json::field("settings", &UiTextBundle::settings)};
};
}  // namespace json

// The bundle of a verified document, or the empty bundle for none.
UiTextBundle ui_text_bundle(const std::optional<Live>& live);

// The bundle as compact JSON, members in the order version, strings, links, endpoints,
// mirrors, settings.
std::string ui_text_bundle_json(const UiTextBundle& bundle);

// Fetches the live document (memo, mirrors or cache) and answers its bundle; logs one INFO
// line when there is no verified document. Blocks.
UiTextBundle fetch_ui_text();

}  // namespace tarvelin
