#pragma once
// The launcher's process entry.
#include <filesystem>

namespace tarvelin {

// The shell's part of start-up, run on the process's first thread after logging is up and any
// replaced launcher has ended: it registers the dialog, process, single-instance and opener
// facilities, the command dispatcher and the setup hook, builds the application context on a
// thread with an 8 MiB stack (a failure there: one standard-error line and exit code 101),
// performs the single-instance hand-over (exit 0 after `log::flush`) and runs the event loop.
// Answers the event loop's exit code.
using ShellRunner = int (*)(int argc, char** argv);

// Registers the shell; the process entry (src/main/entry.cpp) calls it before `run_launcher`.
void set_shell_runner(ShellRunner runner);

// "Tarvelin" in the local application-data folder, or in "." when that folder is unknown.
std::filesystem::path log_folder();

// The environment variable that holds the log filter.
inline constexpr const char* kLogFilterVariable = "TARVELIN_LOG";

// The start of every process that runs the launcher's back end (the launcher itself and the
// test page host): the log folder and "launcher.log" with the filter of TARVELIN_LOG, the
// start line, the telemetry inputs of the settings layer and the launch's real services.
void start_launcher_process();

// Runs `start_launcher_process`, waits for a replaced launcher, then runs the shell.
// Never returns: the process ends by a direct exit with the event loop's code, or 0 when no
// shell is registered, once the log is flushed; no static destructor runs, since tasks of the
// start-up may still be at work on other threads.
[[noreturn]] void run_launcher(int argc, char** argv);

}  // namespace tarvelin
