#pragma once
// The window's side of a benchmarked launch: every launch status with the time it arrived.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strings.hpp"
#include "main/launch_support.hpp"

namespace tarvelin::bench {

class StatusClock final : public test::WindowLog {
 public:
  // By stage, a status is named by its text up to the first ": " (the libraries' statuses name
  // each file after it), and a new stage begins where that name changes; otherwise every status
  // is kept as it came.
  explicit StatusClock(bool by_stage = false) : by_stage_(by_stage) {}

  void emit(std::string_view event, const nlohmann::json& payload) override {
    note_status(event, payload.dump());
    WindowLog::emit(event, payload);
  }
  void emit_text(std::string_view event, std::string_view json_text) override {
    note_status(event, std::string(json_text));
    WindowLog::emit_text(event, json_text);
  }
  void restart() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }
  // A moment of the benchmark's own, listed among the statuses.
  void mark(std::string name) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(std::move(name), std::chrono::steady_clock::now());
  }
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void note_status(std::string_view event, const std::string& text) {
    if (event != "launch-status") return;
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.contains("status") || !doc["status"].is_string()) return;
    std::string status = doc["status"].get<std::string>();
    if (by_stage_) {
      if (auto colon = status.find(": "); colon != std::string::npos) status.resize(colon);
    }
    std::lock_guard lock(mutex_);
    if (by_stage_ && !seen_.empty() && seen_.back().first.ends_with(" " + status)) return;
    const int progress = doc.contains("progress") && doc["progress"].is_number() ? doc["progress"].get<int>() : -1;
    seen_.emplace_back(cat(progress, " ", status), std::chrono::steady_clock::now());
  }

  const bool by_stage_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen_;
};

}  // namespace tarvelin::bench
