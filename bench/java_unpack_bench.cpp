// Unpacking a Java runtime archive: our unpack_java_archive against `bsdtar -xzf` (the same
// zlib as ours; goal: no slower) on the same ~50 MiB tar.gz, both timed the same way (wall
// clock, fresh target folder each run, archive in the page cache). The tree mimics a runtime:
// a few large barely compressible files (modules, shared libraries) and many small text files.
// Ours and bsdtar run by turns in every round; prints every round's ratio, their minimum and
// median and the load average at the end. Everything it wrote goes when it ends.
//
//   bench_java_unpack_bench
//   (JAVA_UNPACK_BENCH_ROUNDS, 5 by default, changes the rounds)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "bench_timing.hpp"
#include "interleaved_rounds.hpp"
#include "java/unpack.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Fixture {
  fs::path root;
  fs::path archive;
  Fixture() {
    root = fs::temp_directory_path() / ("java-unpack-bench-" + std::to_string(::getpid()));
    const fs::path tree = root / "tree" / "jdk-21.0.11+10-jre";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "lib");
    fs::create_directories(tree / "legal");
    std::mt19937_64 rng(42);
    auto random_file = [&](const fs::path& p, std::size_t bytes) {
      std::string data(bytes, '\0');
      for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        const auto v = rng();
        std::memcpy(&data[i], &v, 8);
      }
      std::ofstream(p, std::ios::binary) << data;
    };
    // The modules file compresses to about half, as class data does.
    {
      std::string data(72u << 20, '\0');
      for (std::size_t i = 0; i + 16 <= data.size(); i += 16) {
        auto v = rng();
        for (int k = 0; k < 16; ++k, v >>= 4) data[i + k] = static_cast<char>('a' + (v & 15));
      }
      std::ofstream(tree / "lib" / "modules", std::ios::binary) << data;
    }
    for (int i = 0; i < 40; ++i) random_file(tree / "lib" / ("lib" + std::to_string(i) + ".so"), 300u << 10);
    for (int i = 0; i < 600; ++i) {
      fs::create_directories(tree / "legal" / ("java." + std::to_string(i % 60)));
      std::string text;
      while (text.size() < 6000) text += "Licensed under the terms of the GNU General Public License, version 2. " + std::to_string(rng() % 1000) + "\n";
      std::ofstream(tree / "legal" / ("java." + std::to_string(i % 60)) / ("NOTICE" + std::to_string(i))) << text;
    }
    random_file(tree / "bin" / "java", 64u << 10);
    archive = root / "jre.tar.gz";
    const std::string cmd = "tar czf '" + archive.string() + "' -C '" + (root / "tree").string() + "' .";
    if (std::system(cmd.c_str()) != 0) std::abort();
    fs::remove_all(root / "tree");
    std::ifstream warm(archive, std::ios::binary);
    std::string sink((std::istreambuf_iterator<char>(warm)), {});
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void record(const std::string& name, double seconds) { tarvelin::bench::record_best(name, seconds); }

double our_unpack(Fixture& f) {
  const fs::path target = f.root / "ours";
  const fs::path copy = f.root / "copy.tar.gz";
  fs::remove_all(target);
  fs::remove(copy);
  fs::create_hard_link(f.archive, copy);  // the unpack deletes its archive
  const auto t0 = Clock::now();
  auto done = tarvelin::java::unpack_java_archive(copy.string(), target.string(), "bench");
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!done) {
    std::fprintf(stderr, "unpack failed: %s\n", done.error().c_str());
    std::abort();
  }
  fs::remove_all(target);
  return s;
}

double bsdtar_unpack(Fixture& f) {
  const fs::path target = f.root / "bsdtar";
  fs::remove_all(target);
  fs::create_directories(target);
  const std::string cmd = "bsdtar -xzf '" + f.archive.string() + "' -C '" + target.string() + "'";
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::abort();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove_all(target);
  return s;
}

// Each iteration is a round: our unpack, then bsdtar's, each into a fresh folder.
void BM_UnpackRounds(benchmark::State& state) {
  auto& f = fixture();
  tarvelin::bench::comparison().load_before = tarvelin::bench::load_average_text();
  for (auto _ : state) {
    const double ours = our_unpack(f);
    const double tool = bsdtar_unpack(f);
    state.SetIterationTime(ours);
    record("ours", ours);
    record("bsdtar -xzf", tool);
    tarvelin::bench::note_round(tarvelin::bench::comparison().times, ours, tool);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(f.archive)));
}

BENCHMARK(BM_UnpackRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(tarvelin::bench::env_rounds("JAVA_UNPACK_BENCH_ROUNDS", 5)));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto& best = tarvelin::bench::best_seconds();
  const double mib = static_cast<double>(fs::file_size(fixture().archive)) / (1 << 20);
  std::printf("\narchive: %.1f MiB\n", mib);
  for (const auto& [name, s] : best) std::printf("%-12s best %.1f ms\n", name.c_str(), s * 1000);
  std::printf("\nours against bsdtar -xzf (goal: a ratio <= 1.0):");
  tarvelin::bench::print_rounds("ours", "bsdtar", tarvelin::bench::comparison().times, tarvelin::bench::comparison().load_before);
  tarvelin::bench::print_min_median();
  benchmark::Shutdown();
  return 0;
}
