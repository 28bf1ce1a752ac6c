/*
 * Binds two command names to the verification and the reset; both ignore their arguments, pass a
 * failure's text on unchanged, and answer with ordered JSON or the reset's own result.
 */
#include "minecraft/game_file_commands.hpp"

#include "core/command_registry.hpp"
#include "minecraft/reset.hpp"
#include "minecraft/verify.hpp"

namespace tarvelin::minecraft {

void register_game_file_commands() {
  register_command("force_verify_integrity", [](const CommandArgs&) -> Result<CommandAnswer> {
    auto report = force_verify_integrity();
    if (!report) return fail(report.error());
    return json::to_ordered_nlohmann_as(*report);
  });
  register_command("reset_game_data", [](const CommandArgs&) -> Result<CommandAnswer> {
    auto done = reset_game_data();
    if (!done) return fail(done.error());
    return CommandAnswer(std::move(*done));
  });
}

}  // namespace tarvelin::minecraft
