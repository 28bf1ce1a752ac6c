#include "main/inline_commands.hpp"

#include <nlohmann/json.hpp>

#include "main/command_table.hpp"
#include "main/last_error.hpp"

namespace tarvelin {

void register_inline_commands() {
  register_command("get_last_error", [](const CommandArgs&) -> Result<nlohmann::json> { return nlohmann::json(last_error()); });
}

}  // namespace tarvelin
