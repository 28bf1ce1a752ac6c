#include "main/startup.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "core/log.hpp"
#include "launcher/telemetry_inputs.hpp"
#include "main/launch_wiring.hpp"
#include "main/previous_launcher.hpp"
#include "main/restart_arg.hpp"
#include "platform/known_folders.hpp"

namespace tarvelin {
namespace {

std::atomic<ShellRunner> g_shell_runner{nullptr};

// Ends the process with `code` once the log is on disk. Tasks started by the setup hook may
// still run on other threads and use the process's static state (the command table, the live
// settings and memo): an ordinary exit would destroy that state under them, so the process
// leaves without running any destructor, as the quit path and the self-update do.
[[noreturn]] void leave_process(int code) {
  log::flush(std::chrono::seconds(2));
  std::_Exit(code);
}

}  // namespace

void set_shell_runner(ShellRunner runner) { g_shell_runner.store(runner); }

std::filesystem::path log_folder() {
  auto base = platform::local_app_data_dir();
  return (base ? *base : std::filesystem::path(".")) / "Tarvelin";
}

void start_launcher_process() {
  const std::filesystem::path folder = log_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows when the file is opened

  const char* filter = std::getenv(kLogFilterVariable);
  log::start({folder / "launcher.log", filter ? filter : "", &std::cerr});
  log::info("Tarvelin", "Tarvelin Launcher started");
  utils::install_telemetry_sources(launcher_telemetry_sources());
  wire_launch_services();
}

void run_launcher(int argc, char** argv) {
  start_launcher_process();

  if (auto pid = find_restart_pid(argc, argv)) wait_for_previous_launcher(*pid);

  ShellRunner shell = g_shell_runner.load();
  // Nothing else to run: leave with the start-up lines on disk.
  if (!shell) leave_process(0);
  leave_process(shell(argc, argv));
}

}  // namespace tarvelin
