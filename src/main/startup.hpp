#pragma once
// The launcher's process entry.

namespace tarvelin {

// Sets up logging, waits for a replaced launcher, builds the shell and runs its event loop.
// Never returns: the process ends by a direct exit.
[[noreturn]] void run_launcher(int argc, char** argv);

// The window shell's entry, run by start-up after its own steps: builds the application
// context and the window, runs the event loop and answers the process's exit code.
using ShellRunner = int (*)(int argc, char** argv);
// Registered by the process entry before `run_launcher`; without one start-up exits 0.
void set_shell_runner(ShellRunner runner);

}  // namespace tarvelin
