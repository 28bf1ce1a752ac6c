#pragma once
// Process-wide state of the game launch: the running game's process id, and whether a launch
// owns the game folder right now.
#include <atomic>
#include <cstdint>

namespace tarvelin {

// The process id of the running game, 0 when none: set when the game starts, cleared by its
// exit watch and by quitting.
inline std::atomic<std::uint32_t> GAME_PID{0};

// Set while a game start owns the launch (taken by compare-and-swap, released on every way out).
inline std::atomic<bool> LAUNCH_IN_PROGRESS{false};

// Whether the recorded game still runs. A recorded process that has ended is forgotten here
// (GAME_PID becomes 0, unless the game was started again meanwhile).
bool game_still_running();

}  // namespace tarvelin
