#pragma once
// The process id of the running game, 0 when none: set when the game starts, cleared by its
// exit watch and by quitting.
#include <atomic>
#include <cstdint>

namespace tarvelin {

inline std::atomic<std::uint32_t> GAME_PID{0};

}  // namespace tarvelin
