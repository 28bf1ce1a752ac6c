// What quitting with a running game costs beyond the on-exit task: one snapshot of the
// process table and the kill of the game's tree. Reference: procps' `ps -eo pid=,ppid=`
// reading the same table in the same run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "platform/process_tree.hpp"
#include "platform/process_control.hpp"
#include "platform/processes.hpp"

namespace {

using namespace tarvelin;

void BM_ListProcesses(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = platform::list_processes();
    n = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMillisecond);

void BM_PsReference(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = ::popen("ps -eo pid=,ppid=", "r");
    char buf[4096];
    std::size_t bytes = 0;
    while (std::size_t got = std::fread(buf, 1, sizeof buf, p)) bytes += got;
    ::pclose(p);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PsReference)->Unit(benchmark::kMillisecond);

// A game-like tree: the root with `range(0)` children sleeping; the whole tree is ended.
void BM_KillProcessTree(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    pid_t root = ::fork();
    if (root == 0) {
      for (int i = 0; i < state.range(0); ++i) {
        if (::fork() == 0) {
          for (;;) ::pause();
        }
      }
      for (;;) ::pause();
    }
    // Give the children time to exist before the snapshot.
    ::usleep(20000);
    state.ResumeTiming();
    platform::kill_process_tree(static_cast<std::uint32_t>(root));
    state.PauseTiming();
    int status = 0;
    ::waitpid(root, &status, 0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KillProcessTree)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
