/*
 * Ties three command names to functions that answer with a JSON value or an error text; a name
 * answers only after register_inline_commands has run.
 */
#include "main/inline_commands.hpp"

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "launcher/config.hpp"
#include "main/command_table.hpp"
#include "main/desktop_shortcut.hpp"
#include "main/last_error.hpp"
#include "main/reset_description.hpp"

namespace tarvelin {

namespace {

Result<CommandAnswer> create_desktop_shortcut_command(const CommandArgs&) {
  auto written = create_desktop_shortcut();
  if (!written) return fail(written.error());
  // The path may hold bytes that are not UTF-8, and nlohmann::json throws on those when dumped
  // with its default error handler.
  return nlohmann::json(text::from_utf8_lossy(written->native()));
}

Result<CommandAnswer> describe_reset(const CommandArgs&) {
  return to_json(describe_reset_of(resolve_game_dir(load_user_config())));
}

}  // namespace

void register_inline_commands() {
  register_command("get_last_error", [](const CommandArgs&) -> Result<CommandAnswer> { return nlohmann::json(last_error()); });
  register_command("create_desktop_shortcut", create_desktop_shortcut_command);
  register_command("describe_reset", describe_reset);
}

}  // namespace tarvelin
