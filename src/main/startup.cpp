#include "main/startup.hpp"

#include <cstdlib>

namespace tarvelin {
namespace {
ShellRunner g_runner = nullptr;
}

void set_shell_runner(ShellRunner runner) { g_runner = runner; }

void run_launcher(int argc, char** argv) { std::exit(g_runner ? g_runner(argc, argv) : 0); }

}  // namespace tarvelin
