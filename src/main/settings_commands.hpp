#pragma once
// The page's settings commands: the player's settings, the remote settings, the memory
// limits for the settings dialog and the security-notice marker.
// All run on the event-loop thread and answer one JSON value.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/json_record.hpp"

namespace tarvelin {

// The memory limits the settings dialog offers, all in MiB.
struct MemoryInfo {
  std::uint32_t min_mb = 0;
  std::uint32_t optimal_min_mb = 0;
  std::uint32_t optimal_max_mb = 0;
  std::uint32_t max_mb = 0;
  std::uint32_t default_mb = 0;
  std::uint32_t system_total_mb = 0;
  bool operator==(const MemoryInfo&) const = default;
};

// The live bounds (or the built-in ones), the automatic choice and the machine's memory.
MemoryInfo memory_info();

// Whether the notice was accepted: the marker, else an acceptance recorded only in the
// settings (which then also writes the marker). Never fails.
bool notice_accepted();

// Registers get_config, save_config, get_remote_config, get_memory_info, is_notice_accepted
// and mark_notice_accepted.
void register_settings_commands();

}  // namespace tarvelin

namespace tarvelin::json {

template <>
struct Record<MemoryInfo> {
  using M = MemoryInfo;
  static constexpr std::string_view name = "MemoryInfo";
  static constexpr auto fields = std::tuple{
      json::field("min_mb", &M::min_mb),           json::field("optimal_min_mb", &M::optimal_min_mb),
      json::field("optimal_max_mb", &M::optimal_max_mb), json::field("max_mb", &M::max_mb),
      json::field("default_mb", &M::default_mb),   json::field("system_total_mb", &M::system_total_mb)};
};

}  // namespace tarvelin::json
