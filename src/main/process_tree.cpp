/*
 * Takes the pid out before killing, so two racing calls cannot both kill one tree.
 */
#include "main/process_tree.hpp"

#include "minecraft/game_process.hpp"
#include "platform/process_tree.hpp"

namespace tarvelin {

void kill_game_process_tree() {
  if (std::uint32_t pid = GAME_PID.exchange(0); pid != 0) platform::kill_process_tree(pid);
}

}  // namespace tarvelin
