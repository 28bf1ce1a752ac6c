#pragma once
// Where the telemetry senders take what they report about this computer (the device
// fingerprint, the local address, the two clock texts, the system summary, the game memory in
// force) and which kinds of line they may send at all. Read afresh for every line; tests put
// fixed values in their place.
//
// The game memory and the switches belong to the settings layer above; the launcher's
// start-up installs readers of them (`install_telemetry_sources`). Until then the memory is
// the built-in 5120 MiB and every switch is on.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "utils/telemetry_lines.hpp"

namespace tarvelin::utils {

// Which telemetry lines may be sent.
struct TelemetrySwitches {
  bool events = true;         // text events
  bool security = true;       // anticheat reports
  bool crash_reports = true;  // crash reports
};

struct TelemetrySources {
  std::function<std::string()> hwid;
  std::function<std::optional<std::string>()> local_ip;
  std::function<std::pair<std::string, std::string>()> time_stamps;  // {MSK text, Local text}
  std::function<SystemSummary()> system;
  std::function<std::uint32_t()> memory_mb;
  std::function<TelemetrySwitches()> switches;
};

// The sources this layer can read by itself: the machine's, the built-in memory, every
// switch on.
TelemetrySources default_telemetry_sources();

// Replaces the sources in force for good (start-up).
void install_telemetry_sources(TelemetrySources sources);

// A copy of the sources in force.
TelemetrySources telemetry_sources();

// The shared fields of a line for `player`, read now.
LineIdentity current_line_identity(std::string_view player);

// Tests only: replaces the sources until destroyed.
class ScopedTelemetrySources {
 public:
  explicit ScopedTelemetrySources(TelemetrySources replacement);
  ~ScopedTelemetrySources();
  ScopedTelemetrySources(const ScopedTelemetrySources&) = delete;
  ScopedTelemetrySources& operator=(const ScopedTelemetrySources&) = delete;

 private:
  TelemetrySources previous_;
};

}  // namespace tarvelin::utils
