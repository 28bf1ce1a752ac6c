// The game's version manifests, as they lie in an installed game folder: the vanilla one and
// the NeoForge one (the input up to its first NUL byte, and the rest; one text serves as both
// when there is no NUL), read for the class path, the natives, the command line and the
// vanilla library list.
#include "fuzz_input.hpp"
#include "minecraft/game_path.hpp"
#include "minecraft/launch_command.hpp"
#include "minecraft/vanilla_libraries.hpp"

#include <filesystem>
#include <fstream>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch;
  auto text = fuzz::as_text(data, size);
  const auto nul = text.find('\0');
  const std::string_view vanilla = text.substr(0, nul);
  const std::string_view neoforge = nul == std::string_view::npos ? text : text.substr(nul + 1);

  (void)scratch.fresh_input("start", "");
  const fs::path game = scratch.root() / "game";
  const fs::path libraries = game / "libraries";
  write(game / "versions/1.21.1/1.21.1.json", vanilla);
  write(game / "versions/1.21.1/1.21.1.jar", "PK");
  write(game / "versions/neoforge-21.1.77/neoforge-21.1.77.json", neoforge);
  write(libraries / "org/ow2/asm/asm/9.7/asm-9.7.jar", "PK");
  write(libraries / "net/neoforged/fancymodloader/loader.jar", "PK");

  if (auto listed = minecraft::read_vanilla_libraries(vanilla)) {
    for (const auto& library : *listed) {
      auto file = minecraft::safe_game_path(libraries, library.path);
      if (file && !fuzz::lexically_inside(*file, libraries)) std::abort();
    }
  }

  auto installed = minecraft::read_installed_game(game);
  if (!installed) return 0;
  // The class path holds the client jar and library files, nothing outside the game folder.
  if (!installed->classpath_text.starts_with((game / "versions/1.21.1/1.21.1.jar").string())) std::abort();
  std::string_view rest = installed->classpath_text;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (!fuzz::lexically_inside(fs::path(std::string(rest.substr(0, colon))), game)) std::abort();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  (void)minecraft::extract_game_natives(*installed);
  if (!fuzz::kept_inside(scratch, scratch.root() / "start", game)) std::abort();

  minecraft::LaunchCommandInputs inputs;
  inputs.java_path = (game / "jre-21/bin/java").string();
  inputs.game_dir = game;
  inputs.nick = "Player_1";
  inputs.launcher_version = "7.0.0";
  inputs.memory_mb = 4096;
  inputs.width = 854;
  inputs.height = 480;
  (void)minecraft::build_launch_command(*installed, inputs);
  return 0;
}
