// Unpacking a 200 MiB pack archive (2,000 Deflate entries in nested folders) with our
// extractor against `bsdtar -xf`, both into a fresh folder on the same disk (goal: ours in at
// most half bsdtar's time). Ours and bsdtar run by turns in every round; every round's ratio,
// their minimum and median and the load average are printed at the end; the archive and both
// outputs are removed when the program ends.
// Run by hand: build/bench/bench/bench_extract_bench (EXTRACT_BENCH_ROUNDS, 5 by default)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "interleaved_rounds.hpp"
#include "core/strings.hpp"
#include "minecraft/pack_archive.hpp"
#include "support/temp_home.hpp"
#include "support/zip_writer.hpp"

namespace {

using namespace tarvelin;
namespace fs = std::filesystem;

constexpr std::size_t kEntries = 2000;
constexpr std::size_t kEntryBytes = 100 * 1024;  // 2,000 × 100 KiB ≈ 200 MiB unpacked

struct Pack {
  test::TempHome home;
  fs::path zip = home.root() / "pack.zip";
  Pack() {
    std::mt19937 random(7);
    std::vector<test::ZipEntry> entries;
    entries.reserve(kEntries);
    for (std::size_t i = 0; i < kEntries; ++i) {
      // Text-like bytes from a small alphabet: Deflate gets about 2:1, as with real packs.
      std::string data(kEntryBytes, '\0');
      for (auto& c : data) c = static_cast<char>('a' + random() % 20);
      entries.push_back({cat("assets/group", i % 40, "/sub", i % 7, "/file", i, ".dat"), std::move(data),
                         test::ZipMethod::deflate});
    }
    test::write_zip(zip, entries);
  }
};

Pack& pack() {
  static Pack p;
  return p;
}

void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

template <class Fn>
double timed_once(const fs::path& out, Fn fn) {
  fresh(out);
  const auto start = std::chrono::steady_clock::now();
  fn();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(out);
  return seconds;
}

// Each iteration is a round: our extractor, then bsdtar, each into a fresh folder.
void BM_ExtractRounds(benchmark::State& state) {
  auto& p = pack();
  bench::comparison().load_before = bench::load_average_text();
  const auto ours_out = p.home.root() / "ours";
  const auto tool_out = p.home.root() / "bsdtar";
  const std::string command = cat("bsdtar -xf ", p.zip.string(), " -C ", tool_out.string());
  for (auto _ : state) {
    const double ours = timed_once(ours_out, [&] {
      if (auto done = minecraft::extract_pack_archive(p.zip, ours_out); !done) std::abort();
    });
    const double tool = timed_once(tool_out, [&] { bench::shell(command); });
    state.SetIterationTime(ours);
    bench::record_best("ours", ours);
    bench::record_best("bsdtar -xf", tool);
    bench::note_round(bench::comparison().times, ours, tool);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntryBytes));
}

BENCHMARK(BM_ExtractRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(static_cast<benchmark::IterationCount>(bench::env_rounds("EXTRACT_BENCH_ROUNDS", 5)));

void print_summary() {
  std::printf("\nours against bsdtar -xf, %zu entries, %zu MiB unpacked (goal: a ratio <= 0.5):", kEntries,
              kEntries * kEntryBytes >> 20);
  bench::print_rounds("ours", "bsdtar", bench::comparison().times, bench::comparison().load_before);
}

}  // namespace

int main(int argc, char** argv) {
  return tarvelin::bench::run_benchmarks(argc, argv, print_summary);
}
