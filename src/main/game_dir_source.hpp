#pragma once
// Where the game folder is, for the support commands (crash diagnostics, folder opener). The
// settings layer installs its rule (the loaded settings' game folder); until then the default
// folder of a fresh installation stands in: ".Tarvelin" in the user's profile folder, or in
// "." when that folder is unknown. Any thread may call it.
#include <filesystem>
#include <functional>

namespace tarvelin {

std::function<std::filesystem::path()>& game_dir_source();

}  // namespace tarvelin
