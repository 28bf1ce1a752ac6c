/*
 * Works out the process's age by subtracting its start time in /proc from the time since boot,
 * giving -1 when the stat text cannot be parsed.
 */
#include "shell/process_clock.hpp"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tarvelin::shell {

std::int64_t milliseconds_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself contain spaces or ')', so fields are counted from the last one.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the command name: state is field 3, start time field 22.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return -1;
  timespec now{};
  // The kernel's start ticks include time spent suspended, which CLOCK_MONOTONIC would leave out.
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double since_boot_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return static_cast<std::int64_t>(since_boot_ms - start_ticks * 1000.0 / ticks);
}

}  // namespace tarvelin::shell
