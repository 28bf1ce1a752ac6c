#pragma once
// What a reset of the game folder would touch: the game-owned top-level entries found there
// and how many of the player's own entries it would leave alone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvelin {

struct ResetDescription {
  std::string dir;                   // the game folder, invalid Unicode as U+FFFD
  std::vector<std::string> entries;  // game-owned names, case-insensitive order
  std::uint64_t foreign = 0;         // every other top-level entry
  bool root = false;                 // the folder has no parent folder
};

// Lists the folder's top level; a folder that cannot be listed gives no entries. Blocking.
ResetDescription describe_reset_of(const std::filesystem::path& game_dir);

// The answer object, members ordered by key: dir, entries, foreign, root.
nlohmann::json to_json(const ResetDescription& description);

}  // namespace tarvelin
