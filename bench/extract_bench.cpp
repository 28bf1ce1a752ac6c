// Unpacking a 200 MiB pack archive (2,000 Deflate entries in nested folders) with our
// extractor against `bsdtar -xf`, both into a fresh folder on the same disk (goal: ours in at
// most half bsdtar's time). Best wall times and the ratio are printed at the end; the archive
// and both outputs are removed when the program ends.
// Run by hand: build/bench/bench/bench_extract_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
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

void BM_Ours_Extract200MiB(benchmark::State& state) {
  auto& p = pack();
  const auto out = p.home.root() / "ours";
  bench::timed_after(state, "ours", [&] { fresh(out); }, [&] {
    if (auto done = minecraft::extract_pack_archive(p.zip, out); !done) std::abort();
  });
  fs::remove_all(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntryBytes));
}

void BM_Bsdtar_Extract200MiB(benchmark::State& state) {
  auto& p = pack();
  const auto out = p.home.root() / "bsdtar";
  const std::string command = cat("bsdtar -xf ", p.zip.string(), " -C ", out.string());
  bench::timed_after(state, "bsdtar -xf", [&] { fresh(out); }, [&] { bench::shell(command); });
  fs::remove_all(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntryBytes));
}

BENCHMARK(BM_Ours_Extract200MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Bsdtar_Extract200MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void print_summary() {
  const auto& best = bench::best_seconds();
  std::printf("\nBest wall time per path (%zu entries, %zu MiB unpacked):\n", kEntries, kEntries * kEntryBytes >> 20);
  for (const auto& [name, seconds] : best) std::printf("  %-12s %8.1f ms\n", name.c_str(), seconds * 1e3);
  auto a = best.find("ours"), b = best.find("bsdtar -xf");
  if (a != best.end() && b != best.end())
    std::printf("  ours / bsdtar -xf = %.2fx time (goal <= 0.5)\n", a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  return tarvelin::bench::run_benchmarks(argc, argv, print_summary);
}
