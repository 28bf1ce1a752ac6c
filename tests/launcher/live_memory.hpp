#pragma once
// Puts a memory section into the process's live settings for a test's lifetime and puts back
// whatever was there before.
#include <optional>

#include "launcher/tuning.hpp"

namespace tarvelin::test {

class ScopedLiveMemory {
 public:
  explicit ScopedLiveMemory(const MemoryTuning& memory) : previous_(LIVE_SETTINGS.read()) {
    LiveSettings settings;
    settings.tuning.memory = memory;
    LIVE_SETTINGS.store(settings);
  }
  ~ScopedLiveMemory() { LIVE_SETTINGS.store(previous_); }
  ScopedLiveMemory(const ScopedLiveMemory&) = delete;
  ScopedLiveMemory& operator=(const ScopedLiveMemory&) = delete;

 private:
  std::optional<LiveSettings> previous_;
};

}  // namespace tarvelin::test
