#pragma once
// What every HTTP client takes from the build settings: the extra trust anchor and the
// host-to-address pins.
#include <string>
#include <vector>

namespace tarvelin::http {

struct Transport {
  std::string extra_ca_file;         // a PEM file trusted beside the system store; "" = none
  std::vector<std::string> resolve;  // "host:port:address" entries
};

// Read afresh on every call, so a client built after a settings change sees it.
Transport transport_settings();

}  // namespace tarvelin::http
