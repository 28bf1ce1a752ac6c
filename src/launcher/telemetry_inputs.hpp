#pragma once
// The telemetry senders' readers of the settings layer: the game memory in force
// (CURRENT_MEMORY_MB) and the live document's telemetry switches.
#include "utils/telemetry_sources.hpp"

namespace tarvelin {

// The machine's sources with the memory and the switches read from the settings layer.
utils::TelemetrySources launcher_telemetry_sources();

}  // namespace tarvelin
