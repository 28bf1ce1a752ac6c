// File hashing against the reference tools on one 1 GiB file kept in the page cache: our
// SHA-256 (sha256_file) and BLAKE3 (verify_file_digest with "b3:") paths against
// `openssl dgst -sha256` (the same OpenSSL code as ours; goal: within 1.05x) and single-threaded
// `b3sum` (goal: within 1.05x; `--no-mmap` beside it shows what reading through a buffer costs
// the tool).
//
// The machine is shared, so its load changes within seconds: every round runs each path once,
// one after the other, and a ratio compares two paths of the same round (timing all runs of one
// path before all runs of the next compared different minutes of the machine). The summary
// prints the minimum and median of those ratios. BLAKE3 over memory for every kernel follows.
//
//   bench_hash_bench [--benchmark_filter=...]   (HASH_BENCH_MIB: file size, default 1024;
//                                                HASH_BENCH_ROUNDS: rounds, default 5;
//                                                HASH_BENCH_ONLY: sha256 or blake3, one family)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/blake3.hpp"
#include "core/blake3_kernels.hpp"
#include "support/run_tool.hpp"
#include "utils/hash.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvelin::bench;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

std::size_t file_bytes() { return env_size("HASH_BENCH_MIB", 1024) << 20; }

// The test file: random bytes, written once and read once so that it sits in the page cache.
// Its folder goes away when the program ends.
struct BenchFile {
  fs::path folder;
  fs::path file;
  BenchFile() {
    std::string dir = (fs::temp_directory_path() / "tarvelin-hash-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    folder = dir;
    file = folder / "big.bin";
    std::vector<char> block(1 << 20);
    std::mt19937_64 gen(42);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t done = 0; done < file_bytes(); done += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        std::uint64_t v = gen();
        std::memcpy(block.data() + i, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    (void)tarvelin::utils::sha256_file(file);
  }
  ~BenchFile() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const fs::path& bench_file() {
  static const BenchFile made;
  return made.file;
}

// A reference tool that fails would make its figure lie.
void run_tool(const std::vector<std::string>& argv) {
  if (!tarvelin::test::run_tool(argv)) std::abort();
}

struct Path {
  std::string family;
  std::string name;
  std::function<void(const fs::path&)> run;
};

const std::vector<Path>& file_paths() {
  static const std::vector<Path> paths = [] {
    const std::vector<Path> all = {
        {"sha256", "ours sha256", [](const fs::path& f) { benchmark::DoNotOptimize(tarvelin::utils::sha256_file(f)); }},
        {"sha256", "openssl dgst", [](const fs::path& f) { run_tool({"openssl", "dgst", "-sha256", f.string()}); }},
        {"blake3", "ours blake3",
         [](const fs::path& f) {
           benchmark::DoNotOptimize(tarvelin::utils::verify_file_digest(f, "b3:" + std::string(64, '0')));
         }},
        {"blake3", "b3sum 1 thread", [](const fs::path& f) { run_tool({"b3sum", "--num-threads", "1", f.string()}); }},
        {"blake3", "b3sum 1 thread --no-mmap",
         [](const fs::path& f) { run_tool({"b3sum", "--num-threads", "1", "--no-mmap", f.string()}); }},
    };
    const char* only = std::getenv("HASH_BENCH_ONLY");
    std::vector<Path> kept;
    for (const Path& path : all)
      if (only == nullptr || path.family == only) kept.push_back(path);
    return kept;
  }();
  return paths;
}

// Every path's time in each round, by name.
std::map<std::string, std::vector<double>>& round_seconds() {
  static std::map<std::string, std::vector<double>> rounds;
  return rounds;
}

// One iteration is one round over every file path. Every other round runs them in the
// opposite order: the paths compared stay next to each other, and each goes first as often.
void BM_FileRounds(benchmark::State& state) {
  const fs::path& file = bench_file();
  const std::vector<Path>& paths = file_paths();
  bool backwards = false;
  for (auto _ : state) {
    double total = 0;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const Path& path = paths[backwards ? paths.size() - 1 - k : k];
      auto start = Clock::now();
      path.run(file);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      record_best(path.name, seconds);
      round_seconds()[path.name].push_back(seconds);
      total += seconds;
    }
    backwards = !backwards;
    state.SetIterationTime(total);
  }
}

// BLAKE3 over a 64 MiB buffer with each kernel width allowed.
void BM_Blake3Memory(benchmark::State& state) {
  const auto degree = static_cast<std::size_t>(state.range(0));
  const std::size_t previous = tarvelin::blake3::detail::max_degree();
  tarvelin::blake3::detail::set_max_degree(degree);
  state.SetLabel(std::string(tarvelin::blake3::active_kernel()));
  static const std::vector<std::uint8_t> data(64 << 20, 0x5a);
  for (auto _ : state) {
    auto start = Clock::now();
    tarvelin::blake3::Hasher h;
    for (std::size_t at = 0; at < data.size(); at += tarvelin::utils::kHashReadSize)
      h.update(data.data() + at, tarvelin::utils::kHashReadSize);
    benchmark::DoNotOptimize(h.finalize());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    record_best("memory " + std::string(tarvelin::blake3::active_kernel()), seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  tarvelin::blake3::detail::set_max_degree(previous);
}

BENCHMARK(BM_FileRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(env_size("HASH_BENCH_ROUNDS", 5)));
BENCHMARK(BM_Blake3Memory)->Arg(16)->Arg(8)->Arg(4)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void print_summary() {
  const auto& best = best_seconds();
  const double gib = static_cast<double>(file_bytes()) / (1 << 30);
  std::printf("\nBest wall time per path (file of %.2f GiB in the page cache):\n", gib);
  for (const auto& [name, seconds] : best) {
    const double bytes = name.starts_with("memory") ? double(64 << 20) : double(file_bytes());
    std::printf("  %-26s %8.1f ms  %6.2f GiB/s\n", name.c_str(), seconds * 1e3, bytes / seconds / (1 << 30));
  }
  std::printf("\nTime ratios within each round, minimum / median (rounds):\n");
  auto ratio = [&](const char* ours, const char* tool, const char* goal) {
    const auto a = round_seconds().find(ours), b = round_seconds().find(tool);
    if (a == round_seconds().end() || b == round_seconds().end()) return;
    std::vector<double> r;
    for (std::size_t i = 0; i < a->second.size() && i < b->second.size(); ++i) r.push_back(a->second[i] / b->second[i]);
    std::printf("  %-14s / %-26s %5.3f / %5.3f  (%zu)%s\n", ours, tool, *std::min_element(r.begin(), r.end()),
                median(r), r.size(), goal);
  };
  ratio("ours sha256", "openssl dgst", "  goal <= 1.05");
  ratio("ours blake3", "b3sum 1 thread", "  goal <= 1.05");
  ratio("ours blake3", "b3sum 1 thread --no-mmap", "");
}

}  // namespace

int main(int argc, char** argv) { return tarvelin::bench::run_benchmarks(argc, argv, print_summary); }
