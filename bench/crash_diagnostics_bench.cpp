// The crash diagnostics text over a game folder whose logs have grown large (a 200 MiB
// launcher log, a 50 MiB game log), against `tail -n` on the same files, which also seeks to
// the end. Times are wall clock with the files in the page cache. The two run by turns in every
// round; every round's ratio, their minimum and median and the load average are printed at the
// end, and the folder goes when the program ends.
//
//   bench_crash_diagnostics_bench (CRASH_DIAGNOSTICS_BENCH_ROUNDS, 20 by default)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "interleaved_rounds.hpp"
#include "main/crash_diagnostics.hpp"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path root = fs::temp_directory_path() / ("tarvelin-diag-bench-" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(root / "game" / "logs");
    fs::create_directories(root / "game" / "crash-reports");
    fs::create_directories(root / "Tarvelin");
    fill(root / "Tarvelin" / "launcher.log", 200u << 20);
    fill(root / "game" / "logs" / "latest.log", 50u << 20);
    fill(root / "game" / "crash-reports" / "crash-1.txt", 64u << 10);
  }
  ~Folder() { fs::remove_all(root); }
  static void fill(const fs::path& file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary);
    std::string line = "[12:00:00] [Render thread/INFO]: a log line of ordinary length for a game log\n";
    for (std::size_t n = 0; n < bytes; n += line.size()) out << line;
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

// Each iteration is a round: the diagnostics text, then the three tails.
void BM_DiagnosticsRounds(benchmark::State& state) {
  auto& f = folder();
  tarvelin::bench::comparison().load_before = tarvelin::bench::load_average_text();
  const std::string command = "tail -n 150 '" + (f.root / "Tarvelin" / "launcher.log").string() + "' > /dev/null && tail -n 300 '" +
                              (f.root / "game" / "logs" / "latest.log").string() + "' > /dev/null && tail -n 400 '" +
                              (f.root / "game" / "crash-reports" / "crash-1.txt").string() + "' > /dev/null";
  for (auto _ : state) {
    const double ours = tarvelin::bench::seconds_of([&] {
      auto text = tarvelin::crash_diagnostics_text(f.root / "game", f.root / "Tarvelin");
      benchmark::DoNotOptimize(text);
    });
    bool ok = true;
    const double tail = tarvelin::bench::seconds_of([&] { ok = std::system(command.c_str()) == 0; });
    if (!ok) return state.SkipWithError("tail failed");
    state.SetIterationTime(ours);
    tarvelin::bench::note_round(tarvelin::bench::comparison().times, ours, tail);
  }
}
BENCHMARK(BM_DiagnosticsRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(static_cast<benchmark::IterationCount>(tarvelin::bench::env_rounds("CRASH_DIAGNOSTICS_BENCH_ROUNDS", 20)));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nthe diagnostics text against tail -n:");
  tarvelin::bench::print_rounds("ours", "tail", tarvelin::bench::comparison().times, tarvelin::bench::comparison().load_before);
  return 0;
}
