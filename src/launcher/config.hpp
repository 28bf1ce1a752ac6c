#pragma once
// The player's own settings: `config.json` in the application config folder.
//
// Loading never fails: a missing, unreadable or damaged file gives the default record, and
// a file that is not a readable settings record is moved aside to "config.json.corrupt"
// first. Every load cleans the values (memory bounds, window size, nickname characters).
// Saving cleans the record too and replaces the file through a temporary file and one
// rename, so a failed save leaves the previous file as it was.
//
// A file that exists but cannot be read (no permission, bytes that are not UTF-8) is left
// exactly where it is, and `load_user_config_reporting` says so: a caller that would save
// the default record back (for example to remember a one-off flag) must not, or the
// player's real settings would be lost.
//
// Nothing is cached: every call reads the file again. Any thread may call these; loads and
// saves within the process take turns on the file (another process is not held off).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"
#include "core/result.hpp"
#include "launcher/tuning_sections.hpp"

namespace tarvelin {

struct UserConfig {
  std::string username;
  std::uint32_t memory_mb = 0;
  bool memory_manual = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::filesystem::path> game_dir;  // absent: the default game folder
  bool fullscreen = false;
  bool send_crash_reports = true;
  bool security_notice_accepted = false;
  bool shortcut_created = false;
  bool operator==(const UserConfig&) const = default;
};

}  // namespace tarvelin

namespace tarvelin::json {

template <>
struct Record<UserConfig> {
  using C = UserConfig;
  static constexpr std::string_view name = "UserConfig";
  static constexpr auto fields = std::tuple{
      json::field("username", &C::username),
      json::field("memory_mb", &C::memory_mb),
      json::field("memory_manual", &C::memory_manual, false),
      json::field("width", &C::width),
      json::field("height", &C::height),
      json::field("game_dir", &C::game_dir),
      json::field("fullscreen", &C::fullscreen, false),
      json::field("send_crash_reports", &C::send_crash_reports, true),
      json::field("security_notice_accepted", &C::security_notice_accepted, false),
      json::field("shortcut_created", &C::shortcut_created, false)};
};

}  // namespace tarvelin::json

namespace tarvelin {

// Game memory in MiB for reports: 5120 until a save (or a launch) stores a value of at least
// `kMemoryReportFloorMb`.
extern std::atomic<std::uint32_t> CURRENT_MEMORY_MB;
inline constexpr std::uint32_t kMemoryReportFloorMb = 3584;

// The application identifier, also the name of the config folder.
inline constexpr std::string_view kAppIdentifier = "com.corvanta.tarvelin";

// The config folder inside the roaming application-data folder, created with its parents.
// "unknown path" without the known folder, else the folder creation's error text.
Result<std::filesystem::path> app_config_dir();
// `app_config_dir` joined with "config.json" / "remote_settings.json".
Result<std::filesystem::path> user_config_path();
Result<std::filesystem::path> remote_settings_path();

// What the last load found at the settings path.
enum class ConfigFileState {
  no_path,      // the config folder could not be found or made; nothing was touched
  missing,      // no file: defaults
  read,         // the file was read and used
  set_aside,    // not a readable record: moved to "config.json.corrupt", defaults used
  corrupt_kept, // not a readable record and the move failed: the file is still in place
  unreadable,   // the file exists but could not be read as UTF-8 text: left untouched
};

struct LoadedUserConfig {
  UserConfig config;
  ConfigFileState state = ConfigFileState::missing;

  // Whether saving over the settings path loses nothing the player had: false while an
  // unreadable or damaged file is still in place.
  bool may_replace_file() const {
    return state != ConfigFileState::unreadable && state != ConfigFileState::corrupt_kept;
  }
};

// The cleaned settings and what was found on disk.
LoadedUserConfig load_user_config_reporting();
// The cleaned settings.
UserConfig load_user_config();

// Cleans and saves; on success remembers `memory_mb` in CURRENT_MEMORY_MB (values of at
// least 3584 only). Errors: "unknown path" or the operating system's text.
Status save_user_config(UserConfig config);

// Writes the record as pretty JSON to `target` through "config.json.tmp" and one rename.
Status write_user_config(const std::filesystem::path& target, const UserConfig& config);

// Memory into the live bounds, window size into 800..1920 × 600..1080, nickname to at most
// 16 of A-Z a-z 0-9 "_" (fewer than 3: empty).
void sanitize_user_config(UserConfig& config);

// The memory the launcher picks for an automatic setting, from the machine's memory.
std::uint32_t default_memory_mb();
// The same rule for a given total in MiB (a failed memory query counts as 0).
std::uint32_t default_memory_mb_for(std::uint64_t total_mb, const MemoryTuning& limits);
// The machine's total physical memory in MiB, 0 when it cannot be found.
std::uint64_t system_total_memory_mb();

// The default record (username empty, `default_memory_mb`, 1280 × 720, crash reports on).
UserConfig default_user_config();

// Strict reading of a settings text, and the pretty form written to disk.
Result<UserConfig> read_user_config(std::string_view text);
std::string user_config_pretty(const UserConfig& config);

// The game folder the settings name, following the root and bare-name rules.
std::filesystem::path resolve_game_dir(const UserConfig& config);

}  // namespace tarvelin
