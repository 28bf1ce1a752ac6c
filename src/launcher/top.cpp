/*
 * Fetches the top list for the page and passes it on as parsed JSON. A failed client, fetch or
 * parse all end in null, so the page cannot tell them apart; only an unreadable "mirrors" argument
 * makes the command fail.
 */
#include "launcher/top.hpp"

#include <chrono>

#include "core/command_registry.hpp"
#include "core/json.hpp"
#include "utils/http_clients.hpp"
#include "utils/mirrors.hpp"

namespace tarvelin {

std::string builtin_top_mirror() { return utils::download_host_url("/stats/top.json"); }

nlohmann::json fetch_top(const std::vector<std::string>& mirrors) {
  auto client = http::Client::create(utils::document_client_settings(std::chrono::seconds(600)));
  if (!client) return nullptr;
  auto fetched = utils::fetch_text_from_mirrors(*client, utils::merge_mirrors(mirrors, {builtin_top_mirror()}),
                                                utils::mirror_stamp());
  if (!fetched) return nullptr;
  auto value = json::parse_nlohmann(fetched->body);
  // A default-constructed `nlohmann::json` is null, the same answer as the two early returns.
  return value ? std::move(*value) : nlohmann::json();
}

void register_top_commands() {
  register_command("fetch_top", [](const CommandArgs& args) -> Result<CommandAnswer> {
    auto mirrors = args.text_list("mirrors");
    if (!mirrors) return fail(mirrors.error());
    return CommandAnswer(fetch_top(*mirrors));
  });
}

}  // namespace tarvelin
