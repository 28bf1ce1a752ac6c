/*
 * Connects named page commands to the settings, remote settings, memory and notice functions. Each
 * handler returns either a JSON value or an error, and a successful write answers null. The
 * handlers can be called only after register_settings_commands has entered them in the command
 * table.
 */
#include "main/settings_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/json.hpp"
#include "launcher/config.hpp"
#include "launcher/notice.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/tuning.hpp"
#include "main/command_table.hpp"

namespace tarvelin {
namespace {

using Json = CommandAnswer;

bool marker_exists() {
  auto path = notice_marker_path();
  if (!path) return false;
  std::error_code ec;
  // symlink_status does not follow links, so a marker that is a dangling link still counts. A
  // failed query reads as no marker.
  auto status = std::filesystem::symlink_status(*path, ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

Result<Json> get_config(const CommandArgs&) { return json::to_ordered_nlohmann_as(load_user_config()); }

Result<Json> save_config(const CommandArgs& args) {
  auto value = args.value("config");
  if (!value) return fail(value.error());
  // The whole value is converted before anything is saved, so a config that does not fit
  // UserConfig is refused with the file untouched.
  auto config = json::from_nlohmann_as<UserConfig>(**value);
  if (!config) return fail(args.invalid("config", config.error()));
  if (auto saved = save_user_config(std::move(*config)); !saved) return fail(saved.error());
  return Json(nullptr);
}

Result<Json> get_remote_config(const CommandArgs&) {
  // The remote settings arrive as JSON text and are parsed into an ordered value, which keeps
  // their members in the order of that text.
  auto answer = json::parse_ordered_nlohmann(remote_config_to_json(load_remote_config()));
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<Json> get_memory_info(const CommandArgs&) { return json::to_ordered_nlohmann_as(memory_info()); }

Result<Json> is_notice_accepted(const CommandArgs&) { return Json(notice_accepted()); }

Result<Json> mark_notice_accepted(const CommandArgs&) {
  if (auto written = write_notice_marker(); !written) return fail(written.error());
  return Json(nullptr);
}

}  // namespace

MemoryInfo memory_info() {
  MemoryTuning limits = memory_tuning();
  MemoryInfo info;
  info.min_mb = limits.min_mb;
  info.optimal_min_mb = limits.optimal_min_mb;
  info.optimal_max_mb = limits.optimal_max_mb;
  info.max_mb = limits.max_mb;
  info.default_mb = default_memory_mb();
  // The limit is applied in 64 bits before the cast; a plain cast would turn 4294967296 into 0.
  info.system_total_mb = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(system_total_memory_mb(), std::numeric_limits<std::uint32_t>::max()));
  return info;
}

bool notice_accepted() {
  // The marker is checked first, so the settings are loaded only when it is absent.
  if (marker_exists()) return true;
  if (!load_user_config().security_notice_accepted) return false;
  (void)write_notice_marker();
  // The acceptance stands even if writing the marker failed; the next call then finds no marker,
  // reads the settings again and retries the write.
  return true;
}

void register_settings_commands() {
  register_command("get_config", get_config);
  register_command("save_config", save_config);
  register_command("get_remote_config", get_remote_config);
  register_command("get_memory_info", get_memory_info);
  register_command("is_notice_accepted", is_notice_accepted);
  register_command("mark_notice_accepted", mark_notice_accepted);
}

}  // namespace tarvelin
