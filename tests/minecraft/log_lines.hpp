/*
 * Collects the messages of one log target through a capture callback into a list guarded by a
 * mutex, and hands out copies filtered by level.
 */
#pragma once
// Every line logged under one target while the object lives, with its level.
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace tarvelin::test {

class LogLines {
 public:
  explicit LogLines(std::string target = "Tarvelin::minecraft::sync")
      : target_(std::move(target)),
        capture_([this](log::Level level, std::string_view target, std::string_view message) {
          if (target != target_) return;
          std::lock_guard lock(mutex_);
          lines_.emplace_back(level, std::string(message));
        }) {}

  // The copies keep the order of logging and stay valid while other threads add lines.
  std::vector<std::string> at(log::Level level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [l, message] : lines_)
      if (l == level) out.push_back(message);
    return out;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::string target_;
  mutable std::mutex mutex_;
  std::vector<std::pair<log::Level, std::string>> lines_;
  // It has to be the last member: the callback uses the ones above, so it must start after them
  // and be destroyed before them.
  log::ScopedCapture capture_;
};

}  // namespace tarvelin::test
