/*
 * Builds a log line by appending to the caller's string, keeping what it already holds.
 * append_line adds the time and level, then target and message; append_time pads its numbers
 * through append_digits.
 */
#include "core/log_format.hpp"

#include <ctime>

namespace tarvelin::log {
namespace {

// Fills from the last digit back, so 4917 at width 6 becomes 004917. The value must not be
// negative, and digits beyond the width are dropped.
void append_digits(std::string& out, long long value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

void append_time(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(when.time_since_epoch()).count();
  long long seconds = micros / 1'000'000;
  long long fraction = micros % 1'000'000;
  // Division rounds toward zero, so -1 microsecond gives second 0 and fraction -1; this makes it
  // second -1 and fraction 999999.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // A year outside 0 to 9999 would not fit the four digits.
  if (!gmtime_r(&t, &parts) || parts.tm_year + 1900 < 0 || parts.tm_year + 1900 > 9999) {
    out.append("<unknown time>");
    return;
  }
  append_digits(out, parts.tm_year + 1900, 4);
  out.push_back('-');
  append_digits(out, parts.tm_mon + 1, 2);
  out.push_back('-');
  append_digits(out, parts.tm_mday, 2);
  out.push_back('T');
  append_digits(out, parts.tm_hour, 2);
  out.push_back(':');
  append_digits(out, parts.tm_min, 2);
  out.push_back(':');
  append_digits(out, parts.tm_sec, 2);
  out.push_back('.');
  append_digits(out, fraction, 6);
  out.push_back('Z');
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

void append_line(std::string& out, std::chrono::system_clock::time_point when, Level level,
                 std::string_view target, std::string_view message) {
  // The fixed part takes 37: 27 for the time, 5 for the level, 5 for separators and line feed.
  out.reserve(out.size() + 40 + target.size() + message.size());
  append_time(out, when);
  out.push_back(' ');
  out.append(level_name(level));
  out.push_back(' ');
  out.append(target);
  out.append(": ");
  out.append(message);
  out.push_back('\n');
}

}  // namespace tarvelin::log
