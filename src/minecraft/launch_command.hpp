#pragma once
// The game's complete command line, built from the version manifests laid into the game
// folder: the Java program, the JVM option block, the module path, the manifests' JVM
// arguments, the logging argument, the main class and the game arguments. Works only on
// local files (it recreates versions/1.21.1/natives and extracts the natives into it);
// blocking, on the launch task's thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The command line, program first, or the error that ends the launch.
Result<std::vector<std::string>> build_launch_command(const LaunchCommandInputs& inputs);

}  // namespace tarvelin::minecraft
