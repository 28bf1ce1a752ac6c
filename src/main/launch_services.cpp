/*
 * Supplies the table of calls through which a launch reaches the gate, the anticheat and the
 * server status, with each slot filled by a lambda that returns at once. Callers fetch the table
 * by reference, so assigning a slot changes what later calls through it do.
 */
#include "main/launch_services.hpp"

namespace tarvelin {

LaunchServices default_launch_services() {
  LaunchServices s;
  s.request_session = [](const std::string&, const std::string&) -> Result<LaunchSessionReply> {
    return LaunchSessionReply{};
  };
  s.revoke_session = [](const std::string&, const std::string&) -> Status { return {}; };
  s.resolve_server_addresses = [](const std::string&, std::uint16_t) { return std::vector<LaunchIpv4>{}; };
  s.run_gate_heartbeat = [](std::shared_ptr<GameLife>, std::vector<LaunchIpv4>, std::uint16_t, std::string,
                            std::uint32_t) {};
  s.refresh_whitelist = [] {};
  s.scan_before_launch = [](const std::filesystem::path&, const minecraft::IndexV3&, const std::string&,
                            std::uint32_t) { return true; };
  s.rebuild_anticheat_index = [](const minecraft::IndexV3&) {};
  s.allow_launcher_file = [](const std::string&) {};
  s.take_closed_by_anticheat = [] { return false; };
  s.clear_closed_by_anticheat = [] {};
  s.fetch_server_status = [](const std::vector<std::string>&) { return LaunchServerStatus{"online", true}; };
  return s;
}

LaunchServices& launch_services() {
  // Built once, on the first call, with initialisation guarded by the language; later slot
  // assignments have no such guard.
  static LaunchServices services = default_launch_services();
  return services;
}

}  // namespace tarvelin
