/*
 * Builds the pattern list from one reading of the settings, then tries each process's one or two
 * lower-cased names against it and stops at the first match.
 */
#include "minecraft/anticheat_processes.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"

namespace tarvelin::minecraft {
namespace {

std::string lowered_lossy(std::string_view name) { return text::to_lower(text::from_utf8_lossy(name)); }

// The names a process goes by: its executable's, then its first argument's (when different).
std::vector<std::string> names_of(const platform::ProcessInfo& process) {
  std::vector<std::string> names{lowered_lossy(process.name)};
  if (!process.cmdline.empty()) {
    // A first argument "C:\Tools\Injector.exe" adds the name "injector.exe"; an empty or repeated
    // name adds nothing.
    std::string started_as = lowered_lossy(last_path_part(process.cmdline.front()));
    if (!started_as.empty() && started_as != names.front()) names.push_back(std::move(started_as));
  }
  return names;
}

}  // namespace

std::optional<std::string> find_forbidden_process(const std::vector<platform::ProcessInfo>& table) {
  const AnticheatTuning tuning = anticheat_tuning();
  std::vector<std::string_view> patterns;
  for (std::string_view pattern : FORBIDDEN_PROCESSES) {
    // Whole patterns are compared, so ignoring "cheat engine" leaves "cheatengine" in force.
    if (std::find(tuning.ignored_processes.begin(), tuning.ignored_processes.end(), pattern) == tuning.ignored_processes.end()) {
      patterns.push_back(pattern);
    }
  }
  // The ignore list does not apply to these. The views point into `tuning`, which must outlive
  // `patterns`.
  for (const auto& extra : tuning.extra_processes) patterns.push_back(extra);

  // Table order comes before pattern order: an earlier process wins even when it matches a later
  // pattern.
  for (const auto& process : table) {
    for (const auto& name : names_of(process)) {
      for (std::string_view pattern : patterns) {
        if (matches_forbidden_name(name, pattern)) return name;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_forbidden_process() { return find_forbidden_process(platform::list_processes()); }

}  // namespace tarvelin::minecraft
