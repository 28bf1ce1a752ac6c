#pragma once
// The launcher's process entry.

namespace tarvelin {

// Sets up logging, waits for a replaced launcher, builds the shell and runs its event loop.
// Never returns: the process ends by a direct exit.
[[noreturn]] void run_launcher(int argc, char** argv);

}  // namespace tarvelin
