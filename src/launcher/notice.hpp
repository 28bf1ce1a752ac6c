#pragma once
// The marker that records the player's acceptance of the security notice: the file
// ".notice_accepted" in the application config folder. Only its existence counts.
#include <filesystem>

#include "core/result.hpp"

namespace tarvelin {

// The marker's path; the config folder is created first. Its error text on failure.
Result<std::filesystem::path> notice_marker_path();

// Creates (or truncates) the marker and writes the one byte "1".
Status write_notice_marker();

}  // namespace tarvelin
