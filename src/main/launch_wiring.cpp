/*
 * Fills the shared launch table with lambdas that capture nothing and forward to the session,
 * gate, anticheat, whitelist and status functions. A launch later calls through these slots;
 * session and status replies are copied into the launch's own structs on the way back. The slots
 * are assigned without a lock, so this has to finish before another thread calls through the
 * table.
 */
#include "main/launch_wiring.hpp"

#include "core/runtime.hpp"
#include "main/gate_heartbeat.hpp"
#include "main/launch_services.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_scan.hpp"
#include "minecraft/anticheat_violation.hpp"
#include "minecraft/gate.hpp"
#include "minecraft/server_ping.hpp"
#include "minecraft/session_probe.hpp"
#include "minecraft/whitelist.hpp"

namespace tarvelin {

void wire_launch_services() {
  LaunchServices& s = launch_services();
  s.request_session = [](const std::string& nick, const std::string& hwid) -> Result<LaunchSessionReply> {
    auto reply = minecraft::request_session(nick, hwid);
    // An error passes through as it came; a success hands on just the watch host and port.
    if (!reply) return fail(reply.error());
    return LaunchSessionReply{reply->watch_host, reply->watch_port};
  };
  s.revoke_session = [](const std::string& nick, const std::string& hwid) { return minecraft::revoke_session(nick, hwid); };
  s.resolve_server_addresses = [](const std::string& host, std::uint16_t port) {
    return minecraft::resolve_server_addresses(host, port);
  };
  s.run_gate_heartbeat = [](std::shared_ptr<GameLife> game, std::vector<LaunchIpv4> addresses, std::uint16_t port,
                            std::string nick, std::uint32_t pid) {
    // The by-value arguments are moved into the struct, so the heartbeat holds its own share of
    // the game while it runs.
    run_gate_heartbeat(GateHeartbeat{std::move(nick), pid, std::move(addresses), port, std::move(game)});
  };
  s.fetch_server_status = [](const std::vector<std::string>& extra_sources) {
    const minecraft::ServerStatusInfo status = minecraft::fetch_server_status(extra_sources);
    return LaunchServerStatus{status.state, status.guard};
  };
  s.refresh_whitelist = [] { minecraft::refresh_whitelist_blocking(); };
  s.scan_before_launch = [](const std::filesystem::path& game_dir, const minecraft::IndexV3& index,
                            const std::string& nick, std::uint32_t pid) {
    // The launch and the exit watch call from threads of their own, never from a task or a
    // pool thread, so waiting here holds up neither the scan's task nor its pool jobs.
    return runtime::block_on(minecraft::scan_before_launch(game_dir, index, nick, pid));
  };
  s.rebuild_anticheat_index = [](const minecraft::IndexV3& index) { minecraft::rebuild_anticheat_index(index); };
  s.allow_launcher_file = [](const std::string& key) { minecraft::allow_launcher_file(key); };
  // exchange reads and resets the flag in one step, so one closing is reported to one caller; a
  // separate load and store could wipe out a closing flagged between them.
  s.take_closed_by_anticheat = [] { return minecraft::CLOSED_BY_ANTICHEAT.exchange(false); };
  s.clear_closed_by_anticheat = [] { minecraft::CLOSED_BY_ANTICHEAT.store(false); };
}

}  // namespace tarvelin
