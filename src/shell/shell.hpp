#pragma once
// The GTK/WebKitGTK window shell of the launcher.

namespace tarvelin::shell {

// Builds the application context (exit code 101 when that fails), keeps the single instance
// (0 after handing over to the running launcher), opens the "main" window with the page, runs
// the setup steps of the shell and the event loop; answers the process's exit code.
int run_shell(int argc, char** argv);

}  // namespace tarvelin::shell
