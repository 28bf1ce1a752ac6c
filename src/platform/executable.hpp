#pragma once
// The file of the running executable, e.g. to find files placed beside it.
//
// The answer is the path the executable was started from, even after that file has been
// replaced or deleted (a self-update renames it while it runs). Any thread may call it.
#include <filesystem>

#include "core/result.hpp"

namespace tarvelin::platform {

Result<std::filesystem::path> current_executable_path();

}  // namespace tarvelin::platform
