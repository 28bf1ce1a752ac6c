#include "main/launch_wiring.hpp"

#include "core/runtime.hpp"
#include "main/launch_services.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_scan.hpp"
#include "minecraft/anticheat_violation.hpp"
#include "minecraft/whitelist.hpp"

namespace tarvelin {

void wire_launch_services() {
  LaunchServices& s = launch_services();
  s.refresh_whitelist = [] { minecraft::refresh_whitelist_blocking(); };
  s.scan_before_launch = [](const std::filesystem::path& game_dir, const minecraft::IndexV3& index,
                            const std::string& nick, std::uint32_t pid) {
    // The launch and the exit watch call from their own task; the scan's waits run on others.
    return runtime::block_on(minecraft::scan_before_launch(game_dir, index, nick, pid));
  };
  s.rebuild_anticheat_index = [](const minecraft::IndexV3& index) { minecraft::rebuild_anticheat_index(index); };
  s.allow_launcher_file = [](const std::string& key) { minecraft::allow_launcher_file(key); };
  s.take_closed_by_anticheat = [] { return minecraft::CLOSED_BY_ANTICHEAT.exchange(false); };
  s.clear_closed_by_anticheat = [] { minecraft::CLOSED_BY_ANTICHEAT.store(false); };
}

}  // namespace tarvelin
