#pragma once
// Collects the log records made while it lives: all of them, or those of one target.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace tarvelin::test {

class LogLines {
 public:
  // `only_target` empty: every target.
  explicit LogLines(std::string only_target = {})
      : only_target_(std::move(only_target)),
        capture_([this](log::Level level, std::string_view target, std::string_view message) {
          if (!only_target_.empty() && target != only_target_) return;
          std::lock_guard lock(mutex_);
          records_.push_back({level, std::string(target), std::string(message)});
        }) {}

  // Every record as "LEVEL target: message".
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(std::string(name(r.level)) + " " + r.target + ": " + r.message);
    return out;
  }
  // The lines that begin with `prefix` ("WARN Tarvelin: ").
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines())
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }
  // The messages logged at `level`, in order.
  std::vector<std::string> at(log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

 private:
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };
  static std::string_view name(log::Level level) {
    switch (level) {
      case log::Level::Error: return "ERROR";
      case log::Level::Warn: return "WARN";
      case log::Level::Info: return "INFO";
      case log::Level::Debug: return "DEBUG";
      default: return "TRACE";
    }
  }
  std::string only_target_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  log::ScopedCapture capture_;
};

}  // namespace tarvelin::test
