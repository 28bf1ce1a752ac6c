/*
 * Registers the two server-access commands. Each takes its argument by name, hands a bad
 * argument's error back before doing any work, and otherwise answers with the result as ordered
 * JSON.
 */
#include "minecraft/gate_commands.hpp"

#include "core/command_registry.hpp"
#include "minecraft/device_ban.hpp"
#include "minecraft/server_ping.hpp"

namespace tarvelin::minecraft {

void register_gate_commands() {
  register_command("check_device_ban", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto nick = args.text("nick");
    if (!nick) return fail(nick.error());
    auto ban = check_device_ban(*nick);
    // No ban is a successful answer of null, not a failure.
    if (!ban) return CommandAnswer(nullptr);
    return json::to_ordered_nlohmann_as(*ban);
  });
  register_command("server_status", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto sources = args.text_list("sources");
    if (!sources) return fail(sources.error());
    return json::to_ordered_nlohmann_as(fetch_server_status(*sources));
  });
}

}  // namespace tarvelin::minecraft
