#pragma once
// The user's known folders, where the launcher keeps its log, settings, caches and shortcut.
//
// Each call reads the environment afresh (tests change HOME and XDG_* between calls) and never
// creates anything. A folder that cannot be determined answers a text saying why. Any thread
// may call these.
#include <filesystem>

#include "core/result.hpp"

namespace tarvelin::platform {

// Machine-local per-user data: $XDG_DATA_HOME when absolute, else <profile>/.local/share.
Result<std::filesystem::path> local_app_data_dir();

// Per-user settings that follow the user: $XDG_CONFIG_HOME when absolute, else <profile>/.config.
Result<std::filesystem::path> roaming_app_data_dir();

// The user's home: $HOME when it is an absolute path, else the passwd entry's home folder.
Result<std::filesystem::path> profile_dir();

// The Desktop: XDG_DESKTOP_DIR from <roaming>/user-dirs.dirs ("$HOME/..." or an absolute
// path), else <profile>/Desktop.
Result<std::filesystem::path> desktop_dir();

}  // namespace tarvelin::platform
