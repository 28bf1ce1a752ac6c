#pragma once
// Fills the command table with every body the launcher has. Called once, before the first
// command is dispatched; calling it again does nothing.
namespace tarvelin {

void install_command_bodies();

}  // namespace tarvelin
