#include "main/reset_description.hpp"

#include <system_error>

#include "core/text.hpp"
#include "minecraft/name_sort.hpp"
#include "minecraft/paths.hpp"
#include "minecraft/relocate.hpp"

namespace tarvelin {

namespace fs = std::filesystem;

ResetDescription describe_reset_of(const fs::path& game_dir) {
  ResetDescription description;
  description.dir = text::from_utf8_lossy(game_dir.native());
  description.root = minecraft::is_drive_root(game_dir);
  std::error_code ec;
  fs::directory_iterator it(game_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = text::from_utf8_lossy(it->path().filename().native());
    if (minecraft::is_game_owned_entry(name)) {
      description.entries.push_back(std::move(name));
    } else {
      ++description.foreign;
    }
  }
  minecraft::sort_names_case_insensitive(description.entries);
  return description;
}

nlohmann::json to_json(const ResetDescription& description) {
  return nlohmann::json{{"dir", description.dir},
                        {"entries", description.entries},
                        {"foreign", description.foreign},
                        {"root", description.root}};
}

}  // namespace tarvelin
