#pragma once
// Opening the game folder, or one of a fixed set of its sub-folders, in the file manager. The
// argument is a short name, never a path: only names of the list are accepted and a target
// that resolves outside the game folder is refused, so the page cannot open arbitrary places.
// Nothing is logged and nothing changes on disk.
#include <string_view>

#include "core/result.hpp"

namespace tarvelin {

inline constexpr std::string_view kFolderRefused = "Эту папку открыть нельзя";

// Opens the named folder (empty: the game folder itself); an error text otherwise.
Status open_folder(std::string_view folder);

}  // namespace tarvelin
