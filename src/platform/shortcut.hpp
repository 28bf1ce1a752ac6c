#pragma once
// Shortcut files on the user's Desktop.
//
// A shortcut is one small text file. Writing it goes through a temporary file and a rename, so
// a reader never sees half a shortcut and a symbolic link standing at the name is replaced,
// not followed. Errors are the operating system's texts. Any thread may call these.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::platform {

// Whether anything stands at `file` (its own metadata can be read; a link is not followed).
bool shortcut_exists(const std::filesystem::path& file);

// Writes `content` as the whole shortcut file, replacing any file of that name.
Status write_shortcut(const std::filesystem::path& file, std::string_view content);

}  // namespace tarvelin::platform
