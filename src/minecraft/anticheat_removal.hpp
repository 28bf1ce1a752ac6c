#pragma once
// Taking a foreign entry out of a watched folder: removing it for good, or moving a foreign
// resource pack into the quarantine folder (and an allowed one back), so the player keeps it.
//
// Nothing here follows a link: a link is removed or moved as the link, and a removal descends
// only into real folders. A move never replaces anything: when the target name is taken the
// quarantine tries "1." + name, "2." + name and so on, and a pack that may come back stays in
// quarantine while its name is taken in "resourcepacks". A move to another file system (a pack
// folder that is a link to another disk) copies, checks every file's size and SHA-256 against
// the original, and only then removes the original. A name that is not valid UTF-8 keeps its
// bytes; only log lines show it lossily.
//
// Blocking (disk work, and the 200 ms pauses between removal attempts on the process clock):
// run these on the pool for blocking work from tasks. Log target
// `Tarvelin::minecraft::anticheat`.
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace tarvelin::minecraft {

inline constexpr std::string_view kQuarantineFolder = "resourcepacks-quarantine";
inline constexpr std::string_view kResourcePacksFolder = "resourcepacks";

// Removes the entry, at most three attempts 200 ms apart; true when it is gone (also when it
// was gone already).
bool remove_robustly(const std::filesystem::path& path);

// Takes a foreign pack out of its folder: into `game_dir`/resourcepacks-quarantine, or deleted
// when the live settings' `quarantine_packs` is off or the quarantine folder cannot be made.
// True when the entry is gone from its folder. A move that fails otherwise leaves the pack
// where it was and answers false.
bool quarantine_file(const std::filesystem::path& game_dir, const std::filesystem::path& path);

// Moves `path` to `game_dir`/resourcepacks under its own name unless that name is taken;
// true when it moved.
bool return_from_quarantine(const std::filesystem::path& game_dir, const std::filesystem::path& path);

// Tests only: every removal attempt calls `hook` instead of deleting (an empty hook restores
// the real removal). A test running as the super-user cannot otherwise be refused a delete.
using RemovalHook = std::function<std::error_code(const std::filesystem::path&)>;
void set_removal_hook_for_tests(RemovalHook hook);

}  // namespace tarvelin::minecraft
