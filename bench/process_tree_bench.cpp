// What quitting with a running game costs beyond the on-exit task: one snapshot of the
// process table and the kill of the game's tree. Reference: procps' `ps -eo pid=,ppid=`
// reading the same table in the same run. The snapshot and ps run by turns in every round;
// every round's ratio, their minimum and median and the load average are printed at the end
// (PROCESS_TREE_BENCH_ROUNDS, 50 by default).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "interleaved_rounds.hpp"
#include "platform/process_tree.hpp"
#include "platform/process_control.hpp"
#include "platform/processes.hpp"

namespace {

using namespace tarvelin;

// Each iteration is a round: one snapshot of the process table, then one ps.
void BM_ListRounds(benchmark::State& state) {
  bench::comparison().load_before = bench::load_average_text();
  std::size_t n = 0;
  for (auto _ : state) {
    const double ours = bench::seconds_of([&] {
      auto list = platform::list_processes();
      n = list.size();
      benchmark::DoNotOptimize(list);
    });
    const double ps = bench::seconds_of([&] {
      FILE* p = ::popen("ps -eo pid=,ppid=", "r");
      char buf[4096];
      std::size_t bytes = 0;
      while (std::size_t got = std::fread(buf, 1, sizeof buf, p)) bytes += got;
      ::pclose(p);
      benchmark::DoNotOptimize(bytes);
    });
    state.SetIterationTime(ours);
    bench::note_round(bench::comparison().times, ours, ps);
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ListRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(static_cast<benchmark::IterationCount>(bench::env_rounds("PROCESS_TREE_BENCH_ROUNDS", 50)));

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nthe process table snapshot against ps -eo pid=,ppid=:");
  bench::print_rounds("ours", "ps", bench::comparison().times, bench::comparison().load_before);
  return 0;
}
