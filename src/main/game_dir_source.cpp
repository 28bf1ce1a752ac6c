/*
 * Hands out one shared function by reference, so assigning to it redirects every later lookup.
 */
#include "main/game_dir_source.hpp"

#include "launcher/config.hpp"

namespace tarvelin {

std::function<std::filesystem::path()>& game_dir_source() {
  static std::function<std::filesystem::path()> source = [] { return resolve_game_dir(load_user_config()); };
  return source;
}

}  // namespace tarvelin
