#pragma once
// Where the telemetry senders take what they report about this computer: the device
// fingerprint, the local address, the two clock texts, the system summary and the game
// memory in force. Read afresh for every line; tests put fixed values in their place.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "utils/telemetry_lines.hpp"

namespace tarvelin::utils {

struct TelemetrySources {
  std::function<std::string()> hwid;
  std::function<std::optional<std::string>()> local_ip;
  std::function<std::pair<std::string, std::string>()> time_stamps;  // {MSK text, Local text}
  std::function<SystemSummary()> system;
  std::function<std::uint32_t()> memory_mb;
};

// The sources of the running launcher.
TelemetrySources default_telemetry_sources();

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
