#pragma once
// What the comparison benchmarks share: each path's best wall time kept for a closing
// summary (and every time, for the minimum and median printed after it), reference tools run
// through the shell, and a main that prints the summary after the benchmark library's own
// report. That main sets the allocator up as the launcher's own main does, so the parallel
// paths are timed as they run there.
//
// The comparison benchmarks run in interleaved rounds instead (`run_rounds`): every path once
// per round, so a load that comes and goes on the machine falls on ours and the reference
// alike, and each ratio is taken within a round before the minimum and median are drawn.
//
// A reference tool that fails, or a result that is wrong, throws `BenchFailure`: the program
// ends through its destructors, so servers are stopped and trees removed on the way out.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/free_memory.hpp"

namespace tarvelin::bench {

using Clock = std::chrono::steady_clock;

// Best wall time of each measured path, by name.
inline std::map<std::string, double>& best_seconds() {
  static std::map<std::string, double> best;
  return best;
}

// Every wall time of each measured path, in the order measured.
inline std::map<std::string, std::vector<double>>& all_seconds() {
  static std::map<std::string, std::vector<double>> all;
  return all;
}

inline void record_best(const std::string& name, double seconds) {
  auto [it, fresh] = best_seconds().emplace(name, seconds);
  if (!fresh && seconds < it->second) it->second = seconds;
  all_seconds()[name].push_back(seconds);
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Minimum and median of every path's runs, one line each.
inline std::map<std::string, std::vector<double>>& cpu_times();

inline void print_min_median() {
  if (all_seconds().empty()) return;
  std::printf("\nMinimum / median wall time per path (runs)%s:\n",
              cpu_times().empty() ? "" : ", median processor time (ours and the tools', not the servers')");
  for (const auto& [name, runs] : all_seconds()) {
    std::printf("  %-48s %9.1f ms / %9.1f ms  (%zu)", name.c_str(), *std::min_element(runs.begin(), runs.end()) * 1e3,
                median(runs) * 1e3, runs.size());
    if (auto cpu = cpu_times().find(name); cpu != cpu_times().end()) std::printf("  cpu %9.1f ms", median(cpu->second) * 1e3);
    std::printf("\n");
  }
}

// Runs `fn` once per iteration as the manual time of `state`; `before` runs untimed ahead of
// each iteration.
template <class Before, class Fn>
void timed_after(benchmark::State& state, const std::string& name, Before before, Fn fn) {
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
    auto start = Clock::now();
    fn();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    record_best(name, seconds);
  }
}

template <class Fn>
void timed(benchmark::State& state, const std::string& name, Fn fn) {
  timed_after(state, name, [] {}, fn);
}

// Why a benchmark cannot go on: a tool failed, or a path answered a wrong result (its figure
// would lie).
struct BenchFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void require(bool holds, std::string_view what) {
  if (!holds) throw BenchFailure(std::string(what));
}

// A reference tool's command line; a failing tool ends the benchmark.
inline void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0)
    throw BenchFailure("command failed: " + (command.size() > 400 ? command.substr(0, 400) + "..." : command));
}

// The machine's load averages (1, 5 and 15 minutes), for the figures' context.
inline std::string load_text() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
  return text;
}

// Processor time (user and system) of this process and of its children that have ended, so
// a tool run through the shell counts as our own work does.
inline double cpu_seconds() {
  auto seconds = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self) + seconds(children);
}

// The processor time of every run of each path, in round order.
inline std::map<std::string, std::vector<double>>& cpu_times() {
  static std::map<std::string, std::vector<double>> all;
  return all;
}

// One measured path of an interleaved comparison: `before` runs untimed ahead of each run.
struct RoundPath {
  std::string name;
  std::function<void()> run;
  std::function<void()> before = [] {};
};


// `rounds` rounds of every path once, the order turned by one path each round (so no path
// always follows the same neighbour). Every path's times stay in round order.
// TARVELIN_BENCH_ONLY=TEXT runs only the paths whose name holds TEXT (to profile one).
inline void run_rounds(std::size_t rounds, const std::vector<RoundPath>& paths) {
  std::printf("load average at start: %s\n", load_text().c_str());
  const char* only = std::getenv("TARVELIN_BENCH_ONLY");
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const RoundPath& path = paths[(round + k) % paths.size()];
      if (only && path.name.find(only) == std::string::npos) continue;
      path.before();
      const double cpu_before = cpu_seconds();
      auto start = Clock::now();
      path.run();
      record_best(path.name, std::chrono::duration<double>(Clock::now() - start).count());
      cpu_times()[path.name].push_back(cpu_seconds() - cpu_before);
    }
    std::printf("  round %zu of %zu done (load %s)\n", round + 1, rounds, load_text().c_str());
    std::fflush(stdout);
  }
}

// The ratio `ours` / `reference` of each round, then their minimum and median.
inline void print_round_ratio(const std::string& ours, const std::string& reference, std::string_view what) {
  auto a = all_seconds().find(ours), b = all_seconds().find(reference);
  if (a == all_seconds().end() || b == all_seconds().end()) return;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(a->second.size(), b->second.size()); ++i)
    ratios.push_back(a->second[i] / b->second[i]);
  if (ratios.empty()) return;
  std::printf("  %-60.*s %5.2f / %5.2f  (%zu rounds)\n", static_cast<int>(what.size()), what.data(),
              *std::min_element(ratios.begin(), ratios.end()), median(ratios), ratios.size());
}

// The value of "--rounds N" among the arguments, else `fallback`.
inline std::size_t rounds_argument(int argc, char** argv, std::size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--rounds") return std::strtoull(argv[i + 1], nullptr, 10);
  return fallback;
}

// The main of an interleaved comparison: `body` sets up, runs the rounds and prints; a
// failure is reported and the program ends normally, so the owners of servers and trees
// clean up.
// TARVELIN_BENCH_ARENAS=N puts the allocator's arena limit in place of the launcher's own (0:
// the C library's default), to choose that setting by measurement. glibc ignores a limit of
// 0 once one is set, so 0 is given as the count glibc itself takes when none is set: eight
// arenas per processor on a 64-bit system.
inline void apply_bench_arenas() {
  const char* arenas = std::getenv("TARVELIN_BENCH_ARENAS");
  if (arenas == nullptr) return;
  long limit = std::strtol(arenas, nullptr, 10);
  if (limit <= 0) limit = 8 * std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  (void)::mallopt(M_ARENA_MAX, static_cast<int>(limit));
}

template <class Body>
int run_compared(Body body) {
  platform::limit_allocator_arenas();
  apply_bench_arenas();
  try {
    body();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    return 1;
  }
  return 0;
}

// The benchmark program's main: the library's run, then `summary`.
template <class Summary>
int run_benchmarks(int argc, char** argv, Summary summary) {
  platform::limit_allocator_arenas();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    benchmark::Shutdown();
    return 1;
  }
  benchmark::Shutdown();
  summary();
  print_min_median();
  return 0;
}

}  // namespace tarvelin::bench
