#pragma once
// Tuning from the maker's verified live document, and the process-wide store that holds it.
//
// `parse_tuning` reads the document's eight top-level sections ("anticheat", "gate", "update",
// "telemetry", "memory", "launch", "java", "sync"). A section may be an object (by key, other
// keys ignored, absent keys at their defaults) or an array (fields by position, missing
// trailing ones at their defaults). An absent or null section takes its defaults quietly; a
// section that cannot be read takes them too and costs one WARN line under
// `Tarvelin::launcher::tuning`. Every section is then cleaned, so it never fails as a whole.
//
// `LIVE_SETTINGS` holds the tuning and the UI-text overrides of the last applied document.
// Absent until the first apply; a writer that failed under the lock poisons it for good, and a
// poisoned store reads as absent. Every reader gets a copy (built-in defaults while absent)
// and holds the read lock only while copying. Any thread may call anything here.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/rwslot.hpp"
#include "launcher/tuning_sections.hpp"

namespace tarvelin {

// Reads and cleans all eight sections of the whole live document.
Tuning parse_tuning(const nlohmann::json& document);

// Reads the "anticheat" section alone, not yet cleaned; never fails, logs a bad section.
AnticheatTuning parse_anticheat_tuning(const nlohmann::json& document);

struct LiveSettings {
  Tuning tuning;
  // The string members of the document's top-level "ui" object, names and texts as written.
  std::map<std::string, std::string, std::less<>> ui_overrides;

  bool operator==(const LiveSettings&) const = default;
};

// The UI-text overrides of a document: its "ui" object's string members (other kinds skipped).
std::map<std::string, std::string, std::less<>> read_ui_overrides(const nlohmann::json& document);

using LiveSettingsStore = RwSlot<LiveSettings>;

extern LiveSettingsStore LIVE_SETTINGS;

// Stores the settings of a verified live document, replacing the previous ones whole, and logs
// one INFO line when the cleaned tuning differs from what was stored (always on the first
// apply). A poisoned store is left as it is, without a word.
void apply_live_settings(const nlohmann::json& document);
void apply_live_settings(LiveSettingsStore& store, const nlohmann::json& document);

// Copies of what is in force, or the built-in defaults while nothing is (or the store is
// poisoned). The overloads with a store serve tests and callers that hold their own.
Tuning current_tuning();
AnticheatTuning anticheat_tuning();
GateTuning gate_tuning();
UpdateTuning update_tuning();
TelemetryTuning telemetry_tuning();
MemoryTuning memory_tuning();
LaunchTuning launch_tuning();
JavaTuning java_tuning();
SyncTuning sync_tuning();

Tuning current_tuning(const LiveSettingsStore& store);
AnticheatTuning anticheat_tuning(const LiveSettingsStore& store);
GateTuning gate_tuning(const LiveSettingsStore& store);
UpdateTuning update_tuning(const LiveSettingsStore& store);
TelemetryTuning telemetry_tuning(const LiveSettingsStore& store);
MemoryTuning memory_tuning(const LiveSettingsStore& store);
LaunchTuning launch_tuning(const LiveSettingsStore& store);
JavaTuning java_tuning(const LiveSettingsStore& store);
SyncTuning sync_tuning(const LiveSettingsStore& store);

// The live override of one UI text, copied under the read lock; nothing when none is stored.
std::optional<std::string> ui_override(std::string_view key);
std::optional<std::string> ui_override(const LiveSettingsStore& store, std::string_view key);

}  // namespace tarvelin
