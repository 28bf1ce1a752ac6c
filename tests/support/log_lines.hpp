#pragma once
// Collects every log record while alive, as "LEVEL target: message" lines.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace tarvelin::test {

class LogLines {
 public:
  LogLines()
      : capture_([this](log::Level level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mutex_);
          lines_.push_back(std::string(name(level)) + " " + std::string(target) + ": " + std::string(message));
        }) {}

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines that begin with `prefix` ("WARN Tarvelin: ").
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

 private:
  static std::string_view name(log::Level level) {
    switch (level) {
      case log::Level::Error: return "ERROR";
      case log::Level::Warn: return "WARN";
      case log::Level::Info: return "INFO";
      case log::Level::Debug: return "DEBUG";
      default: return "TRACE";
    }
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  log::ScopedCapture capture_;
};

}  // namespace tarvelin::test
