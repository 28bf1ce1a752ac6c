#include "main/game_dir_source.hpp"

#include "platform/known_folders.hpp"

namespace tarvelin {

std::function<std::filesystem::path()>& game_dir_source() {
  static std::function<std::filesystem::path()> source = [] {
    auto profile = platform::profile_dir();
    return (profile ? *profile : std::filesystem::path(".")) / ".Tarvelin";
  };
  return source;
}

}  // namespace tarvelin
