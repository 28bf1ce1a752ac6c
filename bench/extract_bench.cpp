// Unpacking a 200 MiB pack archive (2,000 Deflate entries in nested folders) with our
// extractor against `bsdtar -xf`, both into a fresh folder on the same disk.
// Run by hand: build/bench/bench/bench_extract_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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
  static auto* p = new Pack();
  return *p;
}

void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

void BM_Ours_Extract200MiB(benchmark::State& state) {
  auto& p = pack();
  const auto out = p.home.root() / "ours";
  for (auto _ : state) {
    state.PauseTiming();
    fresh(out);
    state.ResumeTiming();
    if (auto done = minecraft::extract_pack_archive(p.zip, out); !done) return state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntryBytes));
}

void BM_Bsdtar_Extract200MiB(benchmark::State& state) {
  auto& p = pack();
  const auto out = p.home.root() / "bsdtar";
  const std::string command = cat("bsdtar -xf ", p.zip.string(), " -C ", out.string());
  for (auto _ : state) {
    state.PauseTiming();
    fresh(out);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("bsdtar failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntries * kEntryBytes));
}

}  // namespace

BENCHMARK(BM_Ours_Extract200MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Bsdtar_Extract200MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_MAIN();
