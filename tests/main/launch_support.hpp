#pragma once
// Shared pieces of the launch tests: an event log that also counts window requests, the
// launch services table put back after each test, and a wait for a condition (the clock whose
// waits pass quickly is support/test_clocks.hpp's QuickClock).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/clock.hpp"
#include "main/launch_services.hpp"
#include "minecraft/folder_work.hpp"
#include "minecraft/game_process.hpp"
#include "support/event_log.hpp"
#include "support/test_clocks.hpp"

namespace tarvelin::test {

class WindowLog : public EventLog {
 public:
  void show_main_window() override { ++shown; }
  void minimize_main_window() override {
    if (on_minimize) on_minimize();
    ++minimized;
  }
  std::atomic<int> shown{0};
  std::atomic<int> minimized{0};
  std::function<void()> on_minimize;
};

// The services table and the launch state as a test found them.
class LaunchState {
 public:
  LaunchState() : saved_(launch_services()) {}
  ~LaunchState() {
    launch_services() = saved_;
    minecraft::RELOCATION_BUSY = false;
    minecraft::FILE_CHECK_BUSY = false;
    LAUNCH_IN_PROGRESS = false;
    GAME_PID = 0;
  }
  LaunchServices& services() { return launch_services(); }

 private:
  LaunchServices saved_;
};

// Polls `done` until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether the process has left the process table entirely (reaped, not a zombie).
inline bool process_reaped(std::uint32_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace tarvelin::test
