/*
 * Replaces two readers in the default telemetry sources with callbacks, so a changed memory value
 * or a newly applied document shows at the next call.
 */
#include "launcher/telemetry_inputs.hpp"

#include "launcher/config.hpp"
#include "launcher/tuning.hpp"

namespace tarvelin {

utils::TelemetrySources launcher_telemetry_sources() {
  utils::TelemetrySources s = utils::default_telemetry_sources();
  s.memory_mb = [] { return CURRENT_MEMORY_MB.load(); };
  s.switches = [] {
    // One copy serves all three switches, so they come from the same document.
    const TelemetryTuning t = telemetry_tuning();
    return utils::TelemetrySwitches{t.events, t.security, t.crash_reports};
  };
  return s;
}

}  // namespace tarvelin
