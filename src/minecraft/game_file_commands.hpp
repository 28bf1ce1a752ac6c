#pragma once
// Command bodies of the game files: `force_verify_integrity` and `reset_game_data`.
namespace tarvelin::minecraft {

void register_game_file_commands();

}  // namespace tarvelin::minecraft
