#pragma once
// Which entries of the game folder belong to the build and the launcher, which to the player,
// and which player settings the build ships with defaults but must never overwrite.
//
// Every operation that deletes, overwrites or moves files in the game folder asks these. They
// are pure comparisons of texts (nothing touches the file system) and safe on any thread.
// Relative paths may use "\" or "/"; every "\" counts as "/". Lower-casing is full Unicode
// lower-casing, so "MODS" and "Mods" are the same top-level name.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::minecraft {

// Top-level names (lower case, compared whole) that reset may delete and relocation may remove.
extern const std::array<std::string_view, 57> GAME_OWNED_ENTRIES;
// Top-level name prefixes that count as game-owned besides the table.
extern const std::array<std::string_view, 3> GAME_OWNED_PREFIXES;
// First path components that belong to the player (compared exactly, case-sensitive).
extern const std::array<std::string_view, 7> USER_OWNED_ROOTS;
// The client settings files the player may change (lower case, "/" separators).
extern const std::array<std::string_view, 10> PROTECTED_CLIENT_FILES;

// The name of one entry directly in the game folder: is it the build's or the launcher's?
bool is_game_owned_entry(std::string_view name);

// Does the relative path lie in one of the player's own top-level folders or files?
bool is_user_owned_path(std::string_view rel);

// Files the launcher itself keeps in the game folder (its state files and markers and their
// temporary names, the game's output log, the lock mod and its settings), and the folder of its
// Java runtimes: never stale, whatever the index's managed folders say. Relative paths in "/"
// form, compared exactly.
extern const std::array<std::string_view, 8> LAUNCHER_OWN_FILES;
inline constexpr std::string_view kRuntimeFolder = "runtime";
bool is_launcher_own_file(std::string_view rel);

// Is the relative path a player setting that sync must never overwrite: one of the fixed client
// settings files, or covered by an entry of the index's `user_owned` list (an entry ending in
// "/" covers that folder and everything below it)?
bool is_protected_user_file(std::string_view rel, const std::vector<std::string>& user_owned);

// The same test with the `user_owned` list prepared once, for callers that ask per file.
class ProtectedFiles {
 public:
  explicit ProtectedFiles(const std::vector<std::string>& user_owned);
  bool contains(std::string_view rel) const;

 private:
  std::vector<std::string> files_;    // lower case, no final "/"
  std::vector<std::string> folders_;  // lower case, with the final "/"
};

// The index-style key ("mods/a.jar") of an absolute path below the game folder; the game
// folder itself gives the empty key; a path outside it gives nothing. Invalid UTF-8 in names
// becomes U+FFFD.
std::optional<std::string> index_key_of(const std::filesystem::path& path, const std::filesystem::path& game_dir);

// The path text with every "\" turned into "/".
std::string slash_form(std::string_view path);

// Full Unicode lower-casing, quick for plain ASCII.
std::string lower_path(std::string_view path);

}  // namespace tarvelin::minecraft
