/*
 * Gives the tuning tests their input and their view of the log. A test builds a document with
 * doc(), opens a TuningLog before the call it examines, since nothing logged earlier is recorded,
 * and then reads the lines back as copies. The PrintTo overloads stand in the namespace of the
 * tuning types because GoogleTest finds them there by argument-dependent lookup.
 */
#pragma once
// Shared by the tuning tests: documents from text, and the records logged under the tuning
// target while a capture lives.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/log.hpp"
#include "launcher/tuning_records.hpp"

namespace tarvelin::test {

// Compared whole with the target of each record, so lines logged under any other target are left
// out.
inline constexpr std::string_view kTuningTarget = "Tarvelin::launcher::tuning";

// A live document read the way the live module reads it: strictly, into one generic value.
inline nlohmann::json doc(std::string_view text) {
  // A parse error fails the test without stopping it, and the null value returned then reads as a
  // document without sections. The streamed error() is evaluated only when the check fails.
  auto parsed = json::parse_nlohmann(text);
  EXPECT_TRUE(parsed) << parsed.error() << " in " << text;
  return parsed ? *parsed : nlohmann::json();
}

struct LoggedLine {
  log::Level level;
  std::string message;
};

class TuningLog {
 public:
  // The callback holds this object's address. The mutex member already rules out copying and
  // moving, which would leave that address stale.
  TuningLog()
      : capture_([this](log::Level level, std::string_view target, std::string_view message) {
          if (target != kTuningTarget) return;
          std::lock_guard lock(mutex_);
          lines_.push_back({level, std::string(message)});
        }) {}

  std::vector<LoggedLine> lines() const {
    // The copy is made under the lock, so a caller can walk the result while other threads go on
    // logging.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> at(log::Level level) const {
    std::vector<std::string> out;
    // Locking is left to lines(), as std::mutex is not recursive and taking it here as well would
    // deadlock.
    for (const auto& line : lines())
      if (line.level == level) out.push_back(line.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
  // Has to stay the last member: it is then built after the mutex and the list its callback uses,
  // and destroyed before them.
  log::ScopedCapture capture_;
};

}  // namespace tarvelin::test

namespace tarvelin {

// Failures show sections as JSON rather than as bytes.
inline void PrintTo(const AnticheatTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const GateTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const UpdateTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const TelemetryTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const MemoryTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const LaunchTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const JavaTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const SyncTuning& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const JreFile& s, std::ostream* os) { *os << json::to_string(s); }
inline void PrintTo(const ReservePack& s, std::ostream* os) { *os << json::to_string(s); }
// A section added to Tuning has to be added here too, or a mismatch in it would print two values
// that look the same.
inline void PrintTo(const Tuning& t, std::ostream* os) {
  *os << "{anticheat: " << json::to_string(t.anticheat) << ", gate: " << json::to_string(t.gate)
      << ", update: " << json::to_string(t.update) << ", telemetry: " << json::to_string(t.telemetry)
      << ", memory: " << json::to_string(t.memory) << ", launch: " << json::to_string(t.launch)
      << ", java: " << json::to_string(t.java) << ", sync: " << json::to_string(t.sync) << "}";
}

}  // namespace tarvelin
