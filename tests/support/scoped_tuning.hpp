#pragma once
// Puts tuning of a test's choosing in force (as a verified live document would) until
// destroyed, then puts back what the live settings held before.
#include <optional>
#include <utility>

#include "launcher/tuning.hpp"

namespace tarvelin::test {

class ScopedTuning {
 public:
  explicit ScopedTuning(Tuning tuning) : saved_(LIVE_SETTINGS.read()) {
    LIVE_SETTINGS.store(LiveSettings{std::move(tuning), {}});
  }
  // The built-in tuning with the gate section replaced.
  explicit ScopedTuning(GateTuning gate) : ScopedTuning(with_gate(gate)) {}
  ~ScopedTuning() { LIVE_SETTINGS.store(std::move(saved_)); }
  ScopedTuning(const ScopedTuning&) = delete;
  ScopedTuning& operator=(const ScopedTuning&) = delete;

 private:
  static Tuning with_gate(GateTuning gate) {
    Tuning tuning = current_tuning();
    tuning.gate = gate;
    return tuning;
  }
  std::optional<LiveSettings> saved_;
};

}  // namespace tarvelin::test
