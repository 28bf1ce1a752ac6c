#include "launcher/uitext_bundle.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "launcher/live_cache.hpp"

namespace tarvelin {

namespace {

constexpr std::string_view kTarget = "Tarvelin::launcher::uitext";

template <class Map, class Each>
void write_map(json::Writer& w, std::string_view key, const Map& map, Each each) {
  w.key(key);
  w.begin_object();
  for (const auto& [name, value] : map) {
    w.key(name);
    each(value);
  }
  w.end_object();
}

}  // namespace

UiTextBundle ui_text_bundle(const std::optional<Live>& live) {
  UiTextBundle bundle;
  if (!live) return bundle;
  bundle.version = live->revision;
  bundle.strings = live->ui;
  bundle.links = live->links;
  bundle.endpoints = live->endpoints;
  bundle.mirrors = live->mirrors;
  bundle.settings = live->settings;
  for (const auto& [name, value] : live->conditions) bundle.settings.insert_or_assign(name, value);
  return bundle;
}

std::string ui_text_bundle_json(const UiTextBundle& bundle) {
  json::Writer w;
  w.begin_object();
  w.key("version");
  w.number(static_cast<std::uint64_t>(bundle.version));
  auto text = [&](const std::string& s) { w.string(s); };
  write_map(w, "strings", bundle.strings, text);
  write_map(w, "links", bundle.links, text);
  write_map(w, "endpoints", bundle.endpoints, text);
  write_map(w, "mirrors", bundle.mirrors, [&](const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& address : list) w.string(address);
    w.end_array();
  });
  write_map(w, "settings", bundle.settings, [&](const nlohmann::json& value) { w.value(value); });
  w.end_object();
  return w.take();
}

UiTextBundle fetch_ui_text() {
  auto fetched = fetch_live();
  if (!fetched) {
    log::info(kTarget, "[UI] Проверенного live.json нет, встроенные тексты");
    return ui_text_bundle(std::nullopt);
  }
  return ui_text_bundle(fetched->first);
}

}  // namespace tarvelin
