#include "launcher/config.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "launcher/tuning.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_info.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "Tarvelin::launcher::config";

constexpr std::uint32_t kMinWidth = 800, kMaxWidth = 1920;
constexpr std::uint32_t kMinHeight = 600, kMaxHeight = 1080;
constexpr std::size_t kMaxNameLength = 16, kMinNameLength = 3;

std::uint32_t clamp_into(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  // Lowered to the high bound first, then raised to the low one; the live bounds are
  // cleaned so that low never exceeds high.
  return std::max(std::min(value, high), low);
}

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

Result<fs::path> path_in_config_dir(std::string_view name) {
  auto dir = app_config_dir();
  if (!dir) return fail(dir.error());
  return *dir / name;
}

// Loads and saves of the settings file take turns inside the process, so a load that
// writes back its cleaned memory can never put an older record over a save that happened
// between its read and its write.
std::mutex& config_file_mutex() {
  static std::mutex m;
  return m;
}

bool exists_at(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

}  // namespace

std::atomic<std::uint32_t> CURRENT_MEMORY_MB{5120};

Result<fs::path> app_config_dir() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return fail("unknown path");
  fs::path dir = *roaming / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(files::os_error_text(ec.value()));
  return dir;
}

Result<fs::path> user_config_path() { return path_in_config_dir("config.json"); }

Result<fs::path> remote_settings_path() { return path_in_config_dir("remote_settings.json"); }

std::uint64_t system_total_memory_mb() {
  auto bytes = platform::total_memory_bytes();
  return bytes ? *bytes / 1048576 : 0;
}

std::uint32_t default_memory_mb_for(std::uint64_t total_mb, const MemoryTuning& limits) {
  return total_mb < limits.high_system_mb ? limits.default_mb : limits.high_system_default_mb;
}

std::uint32_t default_memory_mb() {
  // The live bounds are copied out first: no lock is held while the system is asked.
  MemoryTuning limits = memory_tuning();
  return default_memory_mb_for(system_total_memory_mb(), limits);
}

UserConfig default_user_config() {
  UserConfig config;
  config.memory_mb = default_memory_mb();
  config.width = 1280;
  config.height = 720;
  return config;
}

void sanitize_user_config(UserConfig& config) {
  MemoryTuning limits = memory_tuning();
  if (config.memory_manual) {
    config.memory_mb = clamp_into(config.memory_mb, limits.min_mb, limits.max_mb);
  } else if (config.memory_mb < limits.default_mb) {
    config.memory_mb = default_memory_mb();
  } else if (config.memory_mb > limits.max_mb) {
    config.memory_mb = limits.max_mb;
  }

  config.width = clamp_into(config.width, kMinWidth, kMaxWidth);
  config.height = clamp_into(config.height, kMinHeight, kMaxHeight);

  std::string name;
  for (char c : config.username) {
    if (is_name_character(c) && name.size() < kMaxNameLength) name += c;
  }
  if (name.size() < kMinNameLength) name.clear();
  config.username = std::move(name);
}

Result<UserConfig> read_user_config(std::string_view text) { return json::read<UserConfig>(text); }

std::string user_config_pretty(const UserConfig& config) { return json::to_string_pretty(config); }

Status write_user_config(const fs::path& target, const UserConfig& config) {
  return files::write_file_safely(target, user_config_pretty(config));
}

namespace {

// Moves a settings file that cannot be read as settings (unreadable, not UTF-8, damaged) to
// "config.json.corrupt" before anything is written over it, so the player's own bytes are
// never lost by a save. A file that reads fine, or none, is left alone.
Status set_aside_unusable_config(const fs::path& path) {
  std::error_code kind_ec;
  if (!exists_at(path) || fs::is_directory(fs::symlink_status(path, kind_ec))) return {};
  auto text = files::read_file(path);
  if (text && text::is_valid_utf8(*text) && read_user_config(*text)) return {};
  fs::path aside = path;
  aside.replace_extension("json.corrupt");
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) {
    return fail(cat("Не удалось отложить нечитаемый ", path.string(), " перед сохранением: ",
                    files::os_error_text(ec.value())));
  }
  log::warn(kTarget, cat("[Config] ", path.string(), " не читается. Копия сохранена в ", aside.string(),
                         " перед сохранением новых настроек"));
  return {};
}

}  // namespace

LoadedUserConfig load_user_config_reporting() {
  std::lock_guard guard(config_file_mutex());
  LoadedUserConfig loaded;
  auto path = user_config_path();
  if (!path) {
    loaded.state = ConfigFileState::no_path;
  } else if (!exists_at(*path)) {
    loaded.state = ConfigFileState::missing;
  } else if (auto text = files::read_file(*path); !text || !text::is_valid_utf8(*text)) {
    loaded.state = ConfigFileState::unreadable;
    log::warn(kTarget, cat("[Config] Не удалось прочитать ", path->string(), ", берутся значения по умолчанию"));
  } else if (auto record = read_user_config(*text); !record) {
    fs::path aside = *path;
    aside.replace_extension("json.corrupt");
    std::error_code ec;
    fs::rename(*path, aside, ec);
    loaded.state = ec ? ConfigFileState::corrupt_kept : ConfigFileState::set_aside;
    log::warn(kTarget, cat("[Config] ", path->string(), " повреждён (", record.error(), "). Копия сохранена в ",
                           aside.string(), ", применены значения по умолчанию"));
  } else {
    loaded.config = std::move(*record);
    loaded.state = ConfigFileState::read;
  }
  if (loaded.state != ConfigFileState::read) loaded.config = default_user_config();

  const std::uint32_t memory_before = loaded.config.memory_mb;
  sanitize_user_config(loaded.config);
  // Only the memory choice is written back at once; other fields are cleaned on every load.
  // A file still in place that could not be used is never written over.
  if (path && loaded.config.memory_mb != memory_before && loaded.may_replace_file()) {
    (void)write_user_config(*path, loaded.config);
  }
  return loaded;
}

UserConfig load_user_config() { return load_user_config_reporting().config; }

Status save_user_config(UserConfig config) {
  sanitize_user_config(config);
  std::lock_guard guard(config_file_mutex());
  auto path = user_config_path();
  if (!path) return fail(path.error());
  if (auto kept = set_aside_unusable_config(*path); !kept) return kept;
  if (auto written = write_user_config(*path, config); !written) return written;
  if (config.memory_mb >= kMemoryReportFloorMb) CURRENT_MEMORY_MB.exchange(config.memory_mb);
  return {};
}

}  // namespace tarvelin
