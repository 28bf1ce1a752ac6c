// The live settings store: written once per applied live document, read from every thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"

namespace tarvelin {

// The process-wide store behind the overloads that take no store argument; the others work on
// whichever store the caller passes.
LiveSettingsStore LIVE_SETTINGS;

namespace {

constexpr std::string_view kTarget = "Tarvelin::launcher::tuning";

std::string_view flag(bool on) { return on ? "true" : "false"; }

// A copy of one section taken under the read lock, or the section's defaults, built after the
// lock is released.
template <class Section, class Pick>
Section section_or_default(const LiveSettingsStore& store, Pick pick) {
  // The lambda spells out its return type because its two returns, nullopt and a Section, would
  // not deduce to one. The section is copied inside the callback, so no pointer into the store is
  // used after visit returns.
  std::optional<Section> copy = store.visit([&](const LiveSettings* held) -> std::optional<Section> {
    if (!held) return std::nullopt;
    return pick(held->tuning);
  });
  return copy ? std::move(*copy) : Section{};
}

}  // namespace

// Tolerant by design of its checks: a document or "ui" member that is not an object gives an empty
// map, and a value that is not a string is skipped without affecting the others. The transparent
// comparator lets ui_override search by string_view without building a string.
std::map<std::string, std::string, std::less<>> read_ui_overrides(const nlohmann::json& document) {
  std::map<std::string, std::string, std::less<>> overrides;
  if (!document.is_object()) return overrides;
  auto ui = document.find("ui");
  if (ui == document.end() || !ui->is_object()) return overrides;
  for (const auto& [key, value] : ui->items()) {
    if (value.is_string()) overrides.emplace(key, value.get<std::string>());
  }
  return overrides;
}

// Parsing and building the summary happen before update is called, so the callback has only a
// comparison and a move to do. Each call replaces the tuning and the texts together; a text
// missing from the new document is gone, not carried over.
void apply_live_settings(LiveSettingsStore& store, const nlohmann::json& document) {
  LiveSettings next{parse_tuning(document), read_ui_overrides(document)};
  const Tuning& t = next.tuning;
  // Must be built before the update: t refers into next, which the callback moves from, so its
  // contents cannot be relied on afterwards.
  std::string summary = cat("античит ", flag(t.anticheat.enabled), ", гейт ", flag(t.gate.enabled),
                            ", автообновление ", flag(t.update.auto_update), ", телеметрия ", flag(t.telemetry.events));
  bool changed = false;
  // The comparison has to come before the assignment, which overwrites the old value and empties
  // next. The first document counts as a change even if it equals the defaults, because nothing
  // was held before.
  bool stored = store.update([&](std::optional<LiveSettings>& held) {
    // Only the cleaned tuning counts as a change; new UI texts alone are not announced.
    changed = !held || held->tuning != next.tuning;
    held = std::move(next);
  });
  // Logged after update has returned, and only when it reported success; applying the same tuning
  // twice gives one line.
  if (stored && changed) log::info(kTarget, cat("[Live] Настройки: ", summary));
}

void apply_live_settings(const nlohmann::json& document) { apply_live_settings(LIVE_SETTINGS, document); }

// Copies all sections in one visit, so they belong to the same document. Separate calls to the
// section accessors below may fall on either side of an update; use this one when values from
// several sections must agree.
Tuning current_tuning(const LiveSettingsStore& store) {
  return section_or_default<Tuning>(store, [](const Tuning& t) { return t; });
}
AnticheatTuning anticheat_tuning(const LiveSettingsStore& store) {
  return section_or_default<AnticheatTuning>(store, [](const Tuning& t) { return t.anticheat; });
}
GateTuning gate_tuning(const LiveSettingsStore& store) {
  return section_or_default<GateTuning>(store, [](const Tuning& t) { return t.gate; });
}
UpdateTuning update_tuning(const LiveSettingsStore& store) {
  return section_or_default<UpdateTuning>(store, [](const Tuning& t) { return t.update; });
}
TelemetryTuning telemetry_tuning(const LiveSettingsStore& store) {
  return section_or_default<TelemetryTuning>(store, [](const Tuning& t) { return t.telemetry; });
}
MemoryTuning memory_tuning(const LiveSettingsStore& store) {
  return section_or_default<MemoryTuning>(store, [](const Tuning& t) { return t.memory; });
}
LaunchTuning launch_tuning(const LiveSettingsStore& store) {
  return section_or_default<LaunchTuning>(store, [](const Tuning& t) { return t.launch; });
}
JavaTuning java_tuning(const LiveSettingsStore& store) {
  return section_or_default<JavaTuning>(store, [](const Tuning& t) { return t.java; });
}
SyncTuning sync_tuning(const LiveSettingsStore& store) {
  return section_or_default<SyncTuning>(store, [](const Tuning& t) { return t.sync; });
}

Tuning current_tuning() { return current_tuning(LIVE_SETTINGS); }
AnticheatTuning anticheat_tuning() { return anticheat_tuning(LIVE_SETTINGS); }
GateTuning gate_tuning() { return gate_tuning(LIVE_SETTINGS); }
UpdateTuning update_tuning() { return update_tuning(LIVE_SETTINGS); }
TelemetryTuning telemetry_tuning() { return telemetry_tuning(LIVE_SETTINGS); }
MemoryTuning memory_tuning() { return memory_tuning(LIVE_SETTINGS); }
LaunchTuning launch_tuning() { return launch_tuning(LIVE_SETTINGS); }
JavaTuning java_tuning() { return java_tuning(LIVE_SETTINGS); }
SyncTuning sync_tuning() { return sync_tuning(LIVE_SETTINGS); }

// Returns an owned copy, which stays valid when another thread replaces the settings. No document
// and no such key both give nullopt, while a blank text is returned as it is and left for ui_text
// to judge.
std::optional<std::string> ui_override(const LiveSettingsStore& store, std::string_view key) {
  return store.visit([&](const LiveSettings* held) -> std::optional<std::string> {
    if (!held) return std::nullopt;
    auto found = held->ui_overrides.find(key);
    if (found == held->ui_overrides.end()) return std::nullopt;
    return found->second;
  });
}

std::optional<std::string> ui_override(std::string_view key) { return ui_override(LIVE_SETTINGS, key); }

}  // namespace tarvelin
