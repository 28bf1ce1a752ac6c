/*
 * Exposes the live document, the remote settings and the interface texts as commands. The first
 * two hand over an already parsed value; the other two serialize their result and parse it back,
 * so only they can end in a command error.
 */
#include "launcher/live_commands.hpp"

#include "core/json.hpp"
#include "launcher/config_live.hpp"
#include "launcher/live_cache.hpp"
#include "launcher/uitext_bundle.hpp"
#include "core/command_registry.hpp"

namespace tarvelin {

namespace {

Result<CommandAnswer> answer_text(const std::string& text) {
  auto value = json::parse_ordered_nlohmann(text);
  if (!value) return fail(value.error());
  return std::move(*value);
}

}  // namespace

void register_live_commands() {
  register_command("get_live", [](const CommandArgs&) -> Result<CommandAnswer> {
    auto value = apply_cached_live();
    // Finding no verified document is not an error: the caller gets JSON null and has to test for
    // it.
    return value ? std::move(*value) : nlohmann::json();
  });
  register_command("refresh_live", [](const CommandArgs&) -> Result<CommandAnswer> {
    auto fetched = fetch_live();
    return fetched ? std::move(fetched->second) : nlohmann::json();
  });
  register_command("fetch_remote_settings", [](const CommandArgs&) -> Result<CommandAnswer> {
    return answer_text(remote_config_to_json(fetch_remote_config()));
  });
  register_command("fetch_ui_text", [](const CommandArgs&) -> Result<CommandAnswer> {
    return answer_text(ui_text_bundle_json(fetch_ui_text()));
  });
}

}  // namespace tarvelin
