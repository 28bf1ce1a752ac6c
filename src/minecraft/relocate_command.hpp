#pragma once
// The command body of the game-folder move.
namespace tarvelin::minecraft {

// Registers `relocate_game_dir` (argument `newDir`): answers null once the move succeeded,
// else rejects with the move's failure text.
void register_relocate_command();

}  // namespace tarvelin::minecraft
