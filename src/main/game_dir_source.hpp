#pragma once
// Where the game folder is, for the support commands (crash diagnostics, folder opener): the
// game-folder rule over the user settings as loaded at the moment of the call. Replaceable so
// a caller can point the commands at another folder. Any thread may call it.
#include <filesystem>
#include <functional>

namespace tarvelin {

std::function<std::filesystem::path()>& game_dir_source();

}  // namespace tarvelin
