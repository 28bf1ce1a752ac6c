/*
 * Hands the folder move to the command registry as a lambda: the move starts only once `newDir`
 * has been read, and an error from either step becomes the command's failure unchanged.
 */
#include "minecraft/relocate_command.hpp"

#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "minecraft/relocate.hpp"

namespace tarvelin::minecraft {

void register_relocate_command() {
  register_command("relocate_game_dir", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto new_dir = args.text("newDir");
    if (!new_dir) return fail(new_dir.error());
    if (auto moved = relocate_game_dir(*new_dir); !moved) return fail(moved.error());
    return CommandAnswer(nullptr);
  });
}

}  // namespace tarvelin::minecraft
