#pragma once
// The one form of a log line:
//   2026-03-01T08:15:02.004917Z  INFO Tarvelin::launcher::config: message\n
// UTC time with microseconds ("<unknown time>" when it cannot be shown), the level right-aligned
// in five characters, the target, ": ", the message and a line feed. No colours, no thread ids.
#include <chrono>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace tarvelin::log {

std::string_view level_name(Level level) noexcept;  // "ERROR", " WARN", " INFO", "DEBUG", "TRACE"

// Appends the line to `out` (which the caller reuses, so formatting rarely allocates).
void append_line(std::string& out, std::chrono::system_clock::time_point when, Level level,
                 std::string_view target, std::string_view message);

}  // namespace tarvelin::log
