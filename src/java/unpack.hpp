#pragma once
// The private Java runtime inside the game folder: turning a downloaded archive into the
// Java folder, finding its executable, and checking that it is the runtime we expect.
//
// All three are synchronous and run on the caller's thread (the launch or verification
// task); none emits statuses. `unpack_java_archive` answers Russian error texts; the other
// two never fail, they answer nothing or false.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "launcher/tuning_sections.hpp"

namespace tarvelin::java {

// The executable below a runtime root on this system ("bin/java").
std::filesystem::path java_binary_relative();

// Deletes whatever is at `java_dir`, rebuilds it from the archive (".zip" or ".tar.gz" by the
// path's ending, case-insensitive), checks that an executable is there, writes `.version_hash`
// with `version_text` and deletes the archive. Entries that would land outside the Java folder
// are skipped; nothing is ever written through a link.
Status unpack_java_archive(std::string_view archive_path, std::string_view java_dir, std::string_view version_text);

// The first "bin/java" that is a regular file (links followed) below the Java folder, its
// "jre", its "Contents/Home", then the same three below each direct subfolder in name order.
std::optional<std::filesystem::path> find_java_binary(const std::filesystem::path& java_dir);

// Runs the found executable with "-version" (at most `time_limit`, then it is killed) and
// answers whether its output holds both the version line and the runtime marker.
bool validate_java(const std::filesystem::path& java_dir, const JavaTuning& tuning,
                   std::chrono::milliseconds time_limit = std::chrono::seconds(30));
// The same with the Java section in force.
bool validate_java(const std::filesystem::path& java_dir);

}  // namespace tarvelin::java
