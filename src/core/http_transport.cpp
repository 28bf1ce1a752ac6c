/*
 * Copies four values out of the build settings into a `Transport` that the caller owns.
 */
#include "core/http_transport.hpp"

#include "core/build_settings.hpp"

namespace tarvelin::http {

Transport transport_settings() {
  const BuildSettings& settings = build_settings();
  return Transport{settings.extra_ca_file, settings.resolve, settings.connect_to, settings.transfer_stall_secs};
}

}  // namespace tarvelin::http
