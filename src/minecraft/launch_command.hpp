#pragma once
// The game's complete command line, built from the version manifests laid into the game
// folder: the Java program, the JVM option block, the module path, the manifests' JVM
// arguments, the logging argument, the main class and the game arguments.
//
// Three stages, run by the launch in this order, each ending the launch with its error:
//   auto game = read_installed_game(game_dir);      // manifests, client jar, class path
//   extract_game_natives(*game);                      // versions/1.21.1/natives made anew
//   auto command = build_launch_command(*game, inputs);
// Only the second writes to the disk. All work on local files only; blocking, on the launch
// task's thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tarvelin::minecraft {

inline constexpr std::string_view kGameVersion = "1.21.1";
inline constexpr std::string_view kDefaultMainClass = "cpw.mods.bootstraplauncher.BootstrapLauncher";
inline constexpr std::string_view kDefaultAssetsIndex = "17";

struct LaunchCommandInputs {
  std::string java_path;                // the Java program, UTF-8
  std::filesystem::path game_dir;
  std::string nick;
  std::string launcher_version;
  std::uint64_t memory_mb = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool fullscreen = false;
  std::string jvm_ipv4;                 // the remote setting, "" by default
};

// Keys and values in the order they are applied.
using PlaceholderTable = std::vector<std::pair<std::string, std::string>>;

// Replaces every "${key}" of the table's keys by its value; unknown placeholders stay.
// Inserted values are not scanned again for the same key.
std::string substitute_placeholders(std::string_view text, const PlaceholderTable& table);

// The installed game as the command line needs it: both manifests parsed, the class path
// (client jar first, then the NeoForge and vanilla libraries that exist) as one text.
struct InstalledGame {
  explicit InstalledGame(const std::filesystem::path& game_dir);
  std::filesystem::path game_dir;
  std::filesystem::path version_dir;   // versions/1.21.1
  std::filesystem::path library_root;  // libraries
  std::filesystem::path natives;       // versions/1.21.1/natives
  std::filesystem::path client_jar;    // versions/1.21.1/1.21.1.jar
  json::Value vanilla;
  json::Value neoforge;
  std::string classpath_text;
};

// Finds and reads both manifests, checks the client jar and gathers the class path.
Result<InstalledGame> read_installed_game(const std::filesystem::path& game_dir);

// Removes and recreates the natives folder and extracts this system's native libraries into
// it; a failed extraction is only logged, a folder that cannot be made anew is the error.
Status extract_game_natives(const InstalledGame& game);

// The command line, program first, or the error that ends the launch.
Result<std::vector<std::string>> build_launch_command(const InstalledGame& game, const LaunchCommandInputs& inputs);

}  // namespace tarvelin::minecraft
