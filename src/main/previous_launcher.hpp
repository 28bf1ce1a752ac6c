#pragma once
// Waiting for the launcher that a self-update replaces, so the new one does not hand over to
// it as a second instance. Uses the process clock (`clock()`), so tests can run it instantly.
#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvelin {

inline constexpr std::chrono::seconds kPreviousLauncherDeadline{15};
inline constexpr std::chrono::milliseconds kPreviousLauncherPoll{200};

enum class WaitOutcome { Ended, TimedOut };

// Checks at once, then every 200 ms, until `pid` has left the process table or 15 s have
// passed; logs each case under the target `Tarvelin`. `alive` answers whether a pid still runs
// (the platform's process table unless a test gives another).
WaitOutcome wait_for_previous_launcher(std::uint32_t pid);
WaitOutcome wait_for_previous_launcher(std::uint32_t pid, const std::function<bool(std::uint32_t)>& alive);

}  // namespace tarvelin
