#pragma once
// Ending the game together with every process it started.
namespace tarvelin {

// Ends the tree of the game recorded in GAME_PID, which becomes 0 in one exchange.
void kill_game_process_tree();

}  // namespace tarvelin
