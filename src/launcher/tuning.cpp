// Reading the tuning sections of the live document strictly: a wrong type anywhere costs the
// whole section, never its neighbours.
#include "launcher/tuning.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "launcher/tuning_records.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin::launcher::tuning";

// One section of the document: its defaults when the document is no object or the member is
// absent or null; its defaults and one WARN line when the member cannot be read.
template <class T>
T read_section(const nlohmann::json& document, std::string_view key) {
  if (!document.is_object()) return T{};
  auto member = document.find(std::string(key));
  if (member == document.end() || member->is_null()) return T{};
  Result<T> read = json::from_value<T>(json::from_nlohmann(*member));
  if (read) return std::move(*read);
  log::warn(kTarget, cat("[Live] Раздел ", key, " не разобран (", read.error(), "), действуют значения по умолчанию"));
  return T{};
}

}  // namespace

AnticheatTuning parse_anticheat_tuning(const nlohmann::json& document) {
  return read_section<AnticheatTuning>(document, "anticheat");
}

Tuning parse_tuning(const nlohmann::json& document) {
  Tuning t;
  t.anticheat = parse_anticheat_tuning(document);
  clean_anticheat_tuning(t.anticheat);
  t.gate = read_section<GateTuning>(document, "gate");
  t.update = read_section<UpdateTuning>(document, "update");
  t.telemetry = read_section<TelemetryTuning>(document, "telemetry");
  t.memory = read_section<MemoryTuning>(document, "memory");
  clean_memory_bounds(t.memory);
  t.launch = read_section<LaunchTuning>(document, "launch");
  clean_launch_tuning(t.launch);
  t.java = read_section<JavaTuning>(document, "java");
  clean_java_tuning(t.java);
  t.sync = read_section<SyncTuning>(document, "sync");
  clean_sync_tuning(t.sync);
  // Bounds that depend on other fields come last, once those are clean.
  clean_gate_tuning(t.gate);
  clean_memory_presets(t.memory);
  clean_nick_max(t.launch);
  return t;
}

}  // namespace tarvelin
