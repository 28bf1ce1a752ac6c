/*
 * Keeps one process-wide set of callbacks behind a mutex and fills a line's shared fields from it.
 * Readers copy the set under the lock and call the callbacks after releasing it, so a slow
 * callback holds up no other reader and one that asks for the sources again does not deadlock.
 */
#include "utils/telemetry_sources.hpp"

#include <mutex>

#include "platform/system_info.hpp"
#include "utils/clock_texts.hpp"
#include "utils/hwid.hpp"
#include "utils/local_ip.hpp"

namespace tarvelin::utils {
namespace {

std::mutex& sources_mutex() {
  static std::mutex m;
  return m;
}

// Callers hold sources_mutex() for as long as they use the returned reference.
TelemetrySources& sources_in_force() {
  static TelemetrySources s = default_telemetry_sources();
  return s;
}

SystemSummary read_system_summary() {
  SystemSummary sys;
  const platform::OsVersion os = platform::os_version();
  sys.os_version = os_version_text(os.build, os.major);
  sys.cpu_brand = platform::cpu_brand();
  sys.threads = platform::logical_cpu_count();
  sys.cores = platform::physical_core_count();
  // An unreadable total becomes 0, which the report line turns into 0 used and "0.00" percent; an
  // unreadable available figure alone reads as all memory used.
  sys.total_memory = platform::total_memory_bytes().value_or(0);
  sys.available_memory = platform::available_memory_bytes().value_or(0);
  return sys;
}

}  // namespace

TelemetrySources default_telemetry_sources() {
  TelemetrySources s;
  s.hwid = compute_hwid;
  s.local_ip = [] { return detect_local_ip(); };
  s.time_stamps = format_time_stamps;
  s.system = read_system_summary;
  s.memory_mb = [] { return std::uint32_t{5120}; };
  s.switches = [] { return TelemetrySwitches{}; };
  return s;
}

void install_telemetry_sources(TelemetrySources sources) {
  std::lock_guard lock(sources_mutex());
  sources_in_force() = std::move(sources);
}

TelemetrySources telemetry_sources() {
  std::lock_guard lock(sources_mutex());
  return sources_in_force();
}

LineIdentity current_line_identity(std::string_view player) {
  // One copy serves the whole line, so a replacement made meanwhile cannot mix two sets of
  // sources.
  const TelemetrySources s = telemetry_sources();
  LineIdentity id;
  id.user = telemetry_player_name(player);
  id.hwid = s.hwid();
  id.ip = s.local_ip().value_or("0.0.0.0");
  auto [msk, local] = s.time_stamps();
  id.msk = std::move(msk);
  id.local = std::move(local);
  return id;
}

ScopedTelemetrySources::ScopedTelemetrySources(TelemetrySources replacement) {
  std::lock_guard lock(sources_mutex());
  previous_ = std::exchange(sources_in_force(), std::move(replacement));
}

// Puts back what the constructor took out, so nested scopes must end in reverse order, and an
// install made inside the scope is lost here.
ScopedTelemetrySources::~ScopedTelemetrySources() {
  std::lock_guard lock(sources_mutex());
  sources_in_force() = std::move(previous_);
}

}  // namespace tarvelin::utils
