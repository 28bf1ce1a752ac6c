#pragma once
// What the companions of one started game share: the exit watch, which alone holds the child,
// and the permission heartbeat. Made by the game start, one per game; any thread.
#include <atomic>

namespace tarvelin {

struct GameLife {
  // Set at the start; the exit watch clears it when the game is over, which ends the heartbeat.
  std::atomic<bool> alive{true};
  // Set just before the launcher itself kills the game on the server's word (a kick, a ban), so
  // the watch reports that end as no crash and sends no crash report.
  std::atomic<bool> ended_by_launcher{false};
};

}  // namespace tarvelin
