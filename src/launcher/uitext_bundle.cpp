/*
 * Turns a live document into the flat bundle of texts, addresses and settings, and can fetch that
 * document first; without one, the built-in defaults of the bundle are the answer.
 */
#include "launcher/uitext_bundle.hpp"

#include "core/log.hpp"
#include "launcher/live_cache.hpp"

namespace tarvelin {

namespace {

constexpr std::string_view kTarget = "Tarvelin::launcher::uitext";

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
  // Runs after settings are copied so that a condition wins: "x" as 1 in settings and 2 in
  // conditions yields 2.
  for (const auto& [name, value] : live->conditions) bundle.settings.insert_or_assign(name, value);
  return bundle;
}

std::string ui_text_bundle_json(const UiTextBundle& bundle) { return json::to_string(bundle); }

UiTextBundle fetch_ui_text() {
  auto fetched = fetch_live();
  if (!fetched) {
    log::info(kTarget, "[UI] Проверенного live.json нет, встроенные тексты");
    return ui_text_bundle(std::nullopt);
  }
  return ui_text_bundle(fetched->first);
}

}  // namespace tarvelin
