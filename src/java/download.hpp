#pragma once
// The Java stage of a launch: making sure a valid private Java runtime sits in the game
// folder, downloading and unpacking one when it is missing or not the expected runtime.
//
// Runs on the launch task's thread; the download blocks it (retries pause through the
// injectable clock). Failures are answered as texts; the launch pipeline stores them as the last error.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "launcher/tuning_sections.hpp"

namespace tarvelin::java {

// One runtime archive: its path below the download base ("java/<name>") and its SHA-256.
struct JavaArchiveChoice {
  std::string file;
  std::string sha256;
  bool operator==(const JavaArchiveChoice&) const = default;
};

// What the stage needs of the launch's build index: the download base and this system's
// entry of its java section, when there is one.
struct JavaIndexInfo {
  std::string base_url;
  std::optional<JavaArchiveChoice> java;
};

// The live java section's archive for this system, else the index's, else the built-in one.
JavaArchiveChoice choose_java_archive(const JavaTuning& tuning, const JavaIndexInfo* index);

// The public runtime API's address of the pinned release (build settings: java_api_host and
// java_fallback_path).
std::string java_fallback_url();

// The archive's name with the text after its last '.' replaced by "part".
std::filesystem::path partial_file_of(const std::filesystem::path& archive);

// Downloads the archive to `archive_path` from the primary source, then the backup
// (`JAVA_FALLBACK_URL` when none is given), resuming a partial file with a range request,
// up to three attempts per source. Both sources' files are checked against `sha256` (the
// backup's only when a digest is given). Failure texts are stored as the last error too.
Status download_java_archive(std::string_view primary_url, const std::optional<std::string>& backup_url,
                             std::string_view archive_path, std::string_view sha256);

// Where the stage's statuses go: the text already looked up, and the progress.
using StatusSink = std::function<void(const std::string& text, std::uint8_t progress)>;

// The Java stage: answers the path of the runtime's executable, or an error text that has
// already been stored as the last error. `index` is absent when the launch has no build index.
Result<std::filesystem::path> prepare_java_runtime(const std::filesystem::path& game_dir,
                                                   const std::optional<JavaIndexInfo>& index,
                                                   const StatusSink& status);
// The same with statuses sent as "launch-status" events.
Result<std::filesystem::path> prepare_java_runtime(const std::filesystem::path& game_dir,
                                                   const std::optional<JavaIndexInfo>& index);

}  // namespace tarvelin::java
