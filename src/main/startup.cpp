#include "main/startup.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "core/log.hpp"
#include "launcher/telemetry_inputs.hpp"
#include "main/previous_launcher.hpp"
#include "main/restart_arg.hpp"
#include "platform/known_folders.hpp"

namespace tarvelin {
namespace {

std::atomic<ShellRunner> g_shell_runner{nullptr};

}  // namespace

void set_shell_runner(ShellRunner runner) { g_shell_runner.store(runner); }

std::filesystem::path log_folder() {
  auto base = platform::local_app_data_dir();
  return (base ? *base : std::filesystem::path(".")) / "Tarvelin";
}

void run_launcher(int argc, char** argv) {
  const std::filesystem::path folder = log_folder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);  // a failure shows when the file is opened

  const char* filter = std::getenv(kLogFilterVariable);
  log::start({folder / "launcher.log", filter ? filter : "", &std::cerr});
  log::info("Tarvelin", "Tarvelin Launcher started");
  utils::install_telemetry_sources(launcher_telemetry_sources());

  if (auto pid = find_restart_pid(argc, argv)) wait_for_previous_launcher(*pid);

  ShellRunner shell = g_shell_runner.load();
  if (!shell) {
    // Nothing else to run: leave with the start-up lines on disk.
    log::flush(std::chrono::seconds(2));
    std::exit(0);
  }
  std::exit(shell(argc, argv));
}

}  // namespace tarvelin
