#include "utils/telemetry_sources.hpp"

#include <ctime>
#include <mutex>

#include "core/clock.hpp"
#include "core/strings.hpp"

namespace tarvelin::utils {
namespace {

std::mutex& sources_mutex() {
  static std::mutex m;
  return m;
}

TelemetrySources& sources_in_force() {
  static TelemetrySources s = default_telemetry_sources();
  return s;
}

std::string time_of_day(const std::tm& t, std::string_view suffix) {
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &t);
  return cat(buffer, suffix);
}

std::pair<std::string, std::string> clock_texts() {
  const std::time_t msk = std::chrono::system_clock::to_time_t(clock().wall_now()) + 10800;
  std::tm msk_tm{};
  gmtime_r(&msk, &msk_tm);
  const std::time_t now = std::chrono::system_clock::to_time_t(clock().wall_now());
  std::tm local_tm{};
  if (!localtime_r(&now, &local_tm)) gmtime_r(&now, &local_tm);
  return {time_of_day(msk_tm, " MSK"), time_of_day(local_tm, " Local")};
}

}  // namespace

TelemetrySources default_telemetry_sources() {
  TelemetrySources s;
  s.hwid = [] { return std::string("00000000-00000000-00000000"); };
  s.local_ip = [] { return std::optional<std::string>(); };
  s.time_stamps = clock_texts;
  s.system = [] { return SystemSummary{}; };
  s.memory_mb = [] { return std::uint32_t{5120}; };
  return s;
}

TelemetrySources telemetry_sources() {
  std::lock_guard lock(sources_mutex());
  return sources_in_force();
}

LineIdentity current_line_identity(std::string_view player) {
  const TelemetrySources s = telemetry_sources();
  LineIdentity id;
  id.user = telemetry_player_name(player);
  id.hwid = s.hwid();
  id.ip = s.local_ip().value_or("0.0.0.0");
  auto [msk, local] = s.time_stamps();
  id.msk = std::move(msk);
  id.local = std::move(local);
  return id;
}

ScopedTelemetrySources::ScopedTelemetrySources(TelemetrySources replacement) {
  std::lock_guard lock(sources_mutex());
  previous_ = std::exchange(sources_in_force(), std::move(replacement));
}

ScopedTelemetrySources::~ScopedTelemetrySources() {
  std::lock_guard lock(sources_mutex());
  sources_in_force() = std::move(previous_);
}

}  // namespace tarvelin::utils
