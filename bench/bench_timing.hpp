#pragma once
// What the comparison benchmarks share: each path's best wall time kept for a closing
// summary (and every time, for the minimum and median printed after it), reference tools run
// through the shell, and a main that prints the summary after the benchmark library's own
// report. That main sets the allocator up as the launcher's own main does, so the parallel
// paths are timed as they run there.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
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
inline void print_min_median() {
  if (all_seconds().empty()) return;
  std::printf("\nMinimum / median wall time per path (runs):\n");
  for (const auto& [name, runs] : all_seconds()) {
    std::printf("  %-48s %9.1f ms / %9.1f ms  (%zu)\n", name.c_str(),
                *std::min_element(runs.begin(), runs.end()) * 1e3, median(runs) * 1e3, runs.size());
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

// A reference tool's command line; a failing tool ends the benchmark (its figure would lie).
inline void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

// The benchmark program's main: the library's run, then `summary`.
template <class Summary>
int run_benchmarks(int argc, char** argv, Summary summary) {
  platform::limit_allocator_arenas();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  print_min_median();
  return 0;
}

}  // namespace tarvelin::bench
