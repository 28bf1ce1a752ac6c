#pragma once
// What every HTTP client takes from the build settings: the extra trust anchor and the
// host-to-address pins.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvelin::http {

struct Transport {
  std::string extra_ca_file;         // a PEM file trusted beside the system store; "" = none
  std::vector<std::string> resolve;     // "host:port:address" entries
  std::vector<std::string> connect_to;  // "host:port:connect-host:connect-port" entries
  std::uint32_t stall_secs = 60;        // the stall limit of every transfer

  bool operator==(const Transport&) const = default;
};

// The current build settings' values; a client takes them when it is built.
Transport transport_settings();

}  // namespace tarvelin::http
