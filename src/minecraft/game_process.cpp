/*
 * Checks the recorded pid, clearing a dead one.
 */
#include "minecraft/game_process.hpp"

#include "platform/processes.hpp"

namespace tarvelin {

bool game_still_running() {
  std::uint32_t pid = GAME_PID.load();
  if (pid == 0) return false;
  if (platform::process_alive(pid)) return true;
  // Swapped only if unchanged, so a pid stored since the load survives.
  GAME_PID.compare_exchange_strong(pid, 0);
  return false;
}

}  // namespace tarvelin
