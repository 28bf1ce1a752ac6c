#include "minecraft/game_file_commands.hpp"

#include "main/command_table.hpp"
#include "minecraft/reset.hpp"
#include "minecraft/verify.hpp"

namespace tarvelin::minecraft {

void register_game_file_commands() {
  register_command("force_verify_integrity", [](const CommandArgs&) { return force_verify_integrity(); });
  register_command("reset_game_data", [](const CommandArgs&) { return reset_game_data(); });
}

}  // namespace tarvelin::minecraft
