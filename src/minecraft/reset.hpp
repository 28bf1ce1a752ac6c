#pragma once
// A clean installation on request: every top-level entry of the game folder that belongs to
// the game or the launcher is deleted, the player's own entries are left alone, and the build
// is installed again from a freshly fetched signed index. The preview shown before the player
// confirms uses the same listing.
//
// Blocking (disk, network): run the reset from a task. The listing is quick enough for the
// event-loop thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::minecraft {

struct ResetListing {
  std::vector<std::string> names;  // game-owned top-level names (invalid UTF-8 as U+FFFD), case-insensitive order
  std::uint64_t foreign = 0;       // every other top-level entry
};

// The top level of the folder; one that cannot be listed gives no names and no foreign entry.
ResetListing reset_listing(const std::filesystem::path& game_dir);

struct RemovedEntries {
  std::uint64_t deleted = 0;  // game-owned top-level entries removed
  std::uint64_t kept = 0;     // every other top-level entry, left alone
};

// Removes the game-owned top-level entries of the folder: a folder with its tree, anything else
// (a link included, which goes as a link) as a single entry. A removal that fails is not
// counted. Error: the folder cannot be listed (the operating system's text). Blocking.
Result<RemovedEntries> remove_game_owned_entries(const std::filesystem::path& folder);

// The reset of this folder once the game check has passed: refuses a drive root (or a bare
// name) with the text of "reset.root_refused" and an index that is not fresh with the index
// fetch's error, both before anything is touched; then deletes, installs again and answers
// the done text ("reset.done", or "reset.done_kept" with the number of entries left alone).
// Errors of the sync are answered as they are; the folder is then partly installed.
Result<std::string> reset_game_folder(const std::filesystem::path& game_dir);

// The body of the `reset_game_data` command: refuses while the game runs (a recorded game that
// has ended is forgotten) and while a launch, a move of the game folder or a verification or
// another reset runs; then resets the configured game folder and answers the done text as a
// JSON string.
Result<std::string> reset_game_data();

}  // namespace tarvelin::minecraft
