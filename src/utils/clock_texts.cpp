/*
 * Turns a time point into a clock text by cutting it to whole seconds, splitting it into calendar
 * fields and printing the time of day with a suffix.
 */
#include "utils/clock_texts.hpp"

#include <ctime>

#include "core/clock.hpp"

namespace tarvelin::utils {
namespace {

constexpr std::time_t kMoscowOffsetSeconds = 10800;

// Floor rounds towards the past also before 1970: half a second before the epoch gives -1, where a
// plain cast would give 0.
std::time_t whole_seconds(std::chrono::system_clock::time_point at) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count());
}

std::string time_of_day(const std::tm& tm, const char* suffix) {
  char out[32];
  const std::size_t n = std::strftime(out, sizeof out, "%H:%M:%S", &tm);
  return std::string(out, n) + suffix;
}

}  // namespace

std::string moscow_time_text(std::chrono::system_clock::time_point at) {
  // The offset is added before a UTC split, so the system's time-zone data plays no part.
  const std::time_t t = whole_seconds(at) + kMoscowOffsetSeconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return time_of_day(tm, " MSK");
}

std::string local_time_text(std::chrono::system_clock::time_point at) {
  const std::time_t t = whole_seconds(at);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) gmtime_r(&t, &tm);
  return time_of_day(tm, " Local");
}

std::pair<std::string, std::string> format_time_stamps() {
  std::string moscow = moscow_time_text(clock().wall_now());
  std::string local = local_time_text(clock().wall_now());
  return {std::move(moscow), std::move(local)};
}

}  // namespace tarvelin::utils
