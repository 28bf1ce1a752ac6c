#pragma once
// Taking a foreign entry out of a watched folder: removing it for good, or moving a foreign
// resource pack into the quarantine folder (and an allowed one back), so the player keeps it.
//
// Nothing here acts outside the game folder. The game folder is opened once; the pack folders,
// "mods" and the quarantine folder are opened from it without following a link, and every
// entry is removed or moved by its name relative to the folder held open, never through a path
// that may have changed meanwhile. A watched folder or quarantine folder that is a symbolic link
// is never entered (a WARN line names it): a linked pack folder is not judged, and nothing is
// moved into or out of a linked quarantine (a foreign pack is then deleted instead, as when the
// quarantine folder cannot be made). Inside a folder a link is removed or moved as the link, and
// a removal descends only into real folders.
//
// A move never replaces anything: when the target name is taken the quarantine tries "1." +
// name, "2." + name and so on, and a pack that may come back stays in quarantine while its name
// is taken in "resourcepacks". A move that fails for any other reason (another file system, a
// quarantine folder that refuses new entries) deletes the pack instead. A name that is not valid
// UTF-8 keeps its bytes; only log lines show it lossily.
//
// Blocking (disk work, and the 200 ms pauses between removal attempts on the process clock):
// run these on the pool for blocking work from tasks. Log target
// `Tarvelin::minecraft::anticheat`.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.hpp"

namespace tarvelin::minecraft {

inline constexpr std::string_view kQuarantineFolder = "resourcepacks-quarantine";
inline constexpr std::string_view kResourcePacksFolder = "resourcepacks";

// One entry of a folder the caller holds open, acted on by `name` relative to `folder`; `path`
// is only what log lines and the test hook are shown.
struct HeldEntry {
  const platform::File& folder;
  std::string name;
  std::filesystem::path path;
};

// A folder of the game folder as the anticheat may use it: open when it is a real folder;
// `is_link` when a symbolic link stands at its name (never followed).
struct GameSubfolder {
  std::optional<platform::File> folder;
  bool is_link = false;
};
GameSubfolder open_game_subfolder(const platform::File& game, std::string_view name);

// WARN: the watched folder `name` is a link and is not looked at.
void warn_linked_folder(std::string_view name);
// WARN: the quarantine folder is a link; nothing is moved into or out of it.
void warn_linked_quarantine();

// Removes the entry, at most three attempts 200 ms apart; true when it is gone (also when it
// was gone already).
bool remove_robustly(const HeldEntry& entry);
// The same for an entry given by its path (its folder opened by that path).
bool remove_robustly(const std::filesystem::path& path);

// Takes a foreign pack out of its folder: into the quarantine folder of the open game folder
// `game`, or deleted when the live settings' `quarantine_packs` is off, the quarantine folder
// cannot be made or is a link, or the move fails. True when the entry is gone from its folder.
bool quarantine_file(const platform::File& game, const HeldEntry& entry);
// The same for `path` inside `game_dir`, its folders opened from the game folder without
// following links; false, touching nothing, when they cannot be.
bool quarantine_file(const std::filesystem::path& game_dir, const std::filesystem::path& path);

// Moves `name` from the open quarantine folder to the open "resourcepacks" under its own name
// unless that name is taken; true when it moved.
bool return_from_quarantine(const platform::File& quarantine, const platform::File& resourcepacks,
                            const std::string& name);
// The same for `path` in `game_dir`'s quarantine folder.
bool return_from_quarantine(const std::filesystem::path& game_dir, const std::filesystem::path& path);

// Tests only: every removal attempt calls `hook` instead of deleting (an empty hook restores
// the real removal). A test running as the super-user cannot otherwise be refused a delete.
using RemovalHook = std::function<std::error_code(const std::filesystem::path&)>;
void set_removal_hook_for_tests(RemovalHook hook);

}  // namespace tarvelin::minecraft
