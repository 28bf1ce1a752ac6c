// The crash diagnostics text over a game folder whose logs have grown large (a 200 MiB
// launcher log, a 50 MiB game log), against `tail -n` on the same files, which also seeks to
// the end. Times are wall clock with the files in the page cache.
//
//   bench_crash_diagnostics_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

void BM_CrashDiagnostics(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    auto text = tarvelin::crash_diagnostics_text(f.root / "game", f.root / "Tarvelin");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CrashDiagnostics)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TailReference(benchmark::State& state) {
  auto& f = folder();
  const std::string command = "tail -n 150 '" + (f.root / "Tarvelin" / "launcher.log").string() + "' > /dev/null && tail -n 300 '" +
                              (f.root / "game" / "logs" / "latest.log").string() + "' > /dev/null && tail -n 400 '" +
                              (f.root / "game" / "crash-reports" / "crash-1.txt").string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("tail failed");
  }
}
BENCHMARK(BM_TailReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
