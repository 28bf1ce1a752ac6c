#pragma once
// The two clock texts that end every telemetry line: Moscow time (UTC plus three hours, no
// daylight saving) and the computer's local time, each "%H:%M:%S" with a suffix and no date.
// Pure apart from reading the clock and the time-zone rules; any thread.
#include <chrono>
#include <string>
#include <utility>

namespace tarvelin::utils {

// "01:30:00 MSK" for 22:30:00 UTC.
std::string moscow_time_text(std::chrono::system_clock::time_point at);

// The time of day under the computer's time-zone rules with " Local"; where those rules
// cannot be applied the UTC time of day stands in.
std::string local_time_text(std::chrono::system_clock::time_point at);

// {Moscow text, local text}, the process clock read once for each.
std::pair<std::string, std::string> format_time_stamps();

}  // namespace tarvelin::utils
