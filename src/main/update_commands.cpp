// The command bodies of the self-update and the support commands.
#include <nlohmann/json.hpp>

#include "main/command_table.hpp"
#include "main/crash_diagnostics.hpp"
#include "main/open_folder.hpp"
#include "main/update.hpp"
#include "main/update_check.hpp"

namespace tarvelin {

// do_launcher_update and open_folder are the two bodies here that can answer with an error.
void register_update_commands() {
  register_command("check_launcher_update", [](const CommandArgs&) -> Result<CommandAnswer> {
    auto version = check_launcher_update();
    // JSON null is a successful answer here, meaning no newer release; the caller must tell it
    // from a version text.
    if (!version) return nlohmann::json(nullptr);
    return nlohmann::json(*version);
  });
  register_command("check_update_access", [](const CommandArgs&) -> Result<CommandAnswer> {
    return json::to_ordered_nlohmann_as(check_update_access());
  });
  register_command("do_launcher_update", [](const CommandArgs&) -> Result<CommandAnswer> {
    auto done = do_launcher_update();
    // The error is passed on unchanged; success has no value of its own and answers null.
    if (!done) return fail(done.error());
    return nlohmann::json(nullptr);
  });
  register_command("get_crash_diagnostics", [](const CommandArgs&) -> Result<CommandAnswer> {
    return nlohmann::json(get_crash_diagnostics());
  });
  register_command("open_folder", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto folder = args.text("folder");
    // When the argument cannot be had as text, its error is the answer and open_folder is not
    // called.
    if (!folder) return fail(folder.error());
    auto opened = open_folder(*folder);
    if (!opened) return fail(opened.error());
    return nlohmann::json(nullptr);
  });
}

}  // namespace tarvelin
