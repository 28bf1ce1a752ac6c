#pragma once
// Moving the game folder to another place chosen by the player.
#include <filesystem>

namespace tarvelin::minecraft {

// Whether the folder is a root that also holds other people's files: no parent (empty, or
// only a root such as "/"), or a single bare name with no root.
bool is_drive_root(const std::filesystem::path& path);

}  // namespace tarvelin::minecraft
