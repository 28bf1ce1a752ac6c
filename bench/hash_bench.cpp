// File hashing against the reference tools on one 1 GiB file kept in the page cache:
// our SHA-256 (sha256_file) and BLAKE3 (verify_file_digest with "b3:") paths against
// `openssl dgst -sha256` (which uses the SHA instructions, as ours does; goal: within 1.05x),
// `sha256sum` (kept beside it: Debian's has no such path) and single-threaded `b3sum` (goal:
// within 1.05x), timed the same way (wall clock, best of the runs),
// plus BLAKE3 over memory for every kernel. Prints throughput and ratios at the end.
//
//   bench_hash_bench [--benchmark_repetitions=N]   (HASH_BENCH_MIB overrides the file size)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

std::size_t file_bytes() {
  const char* mib = std::getenv("HASH_BENCH_MIB");
  return (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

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


template <class Fn>
void timed(benchmark::State& state, const std::string& name, std::size_t bytes, Fn fn) {
  for (auto _ : state) {
    auto start = Clock::now();
    fn();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    record_best(name, seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A reference tool that fails would make its figure lie.
void run_tool(const std::vector<std::string>& argv) {
  if (!tarvelin::test::run_tool(argv)) std::abort();
}

void BM_OurSha256File(benchmark::State& state) {
  const fs::path& file = bench_file();
  timed(state, "ours sha256", file_bytes(), [&] { benchmark::DoNotOptimize(tarvelin::utils::sha256_file(file)); });
}

void BM_Sha256sum(benchmark::State& state) {
  const fs::path& file = bench_file();
  timed(state, "sha256sum", file_bytes(), [&] { run_tool({"sha256sum", file.string()}); });
}

void BM_OpensslDgst(benchmark::State& state) {
  const fs::path& file = bench_file();
  timed(state, "openssl dgst", file_bytes(), [&] { run_tool({"openssl", "dgst", "-sha256", file.string()}); });
}

void BM_OurBlake3File(benchmark::State& state) {
  const fs::path& file = bench_file();
  const std::string expected = "b3:" + std::string(64, '0');
  timed(state, "ours blake3", file_bytes(),
        [&] { benchmark::DoNotOptimize(tarvelin::utils::verify_file_digest(file, expected)); });
}

void BM_B3sumOneThread(benchmark::State& state) {
  const fs::path& file = bench_file();
  timed(state, "b3sum 1 thread", file_bytes(), [&] { run_tool({"b3sum", "--num-threads", "1", file.string()}); });
}

// BLAKE3 over a 64 MiB buffer with each kernel width allowed.
void BM_Blake3Memory(benchmark::State& state) {
  const auto degree = static_cast<std::size_t>(state.range(0));
  const std::size_t previous = tarvelin::blake3::detail::max_degree();
  tarvelin::blake3::detail::set_max_degree(degree);
  state.SetLabel(std::string(tarvelin::blake3::active_kernel()));
  static const std::vector<std::uint8_t> data(64 << 20, 0x5a);
  timed(state, "memory " + std::string(tarvelin::blake3::active_kernel()), data.size(), [&] {
    tarvelin::blake3::Hasher h;
    for (std::size_t at = 0; at < data.size(); at += tarvelin::utils::kHashReadSize)
      h.update(data.data() + at, tarvelin::utils::kHashReadSize);
    benchmark::DoNotOptimize(h.finalize());
  });
  tarvelin::blake3::detail::set_max_degree(previous);
}

BENCHMARK(BM_OurSha256File)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpensslDgst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OurBlake3File)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_B3sumOneThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Blake3Memory)->Arg(16)->Arg(8)->Arg(4)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void print_summary() {
  const auto& best = best_seconds();
  const double gib = static_cast<double>(file_bytes()) / (1 << 30);
  std::printf("\nBest wall time per path (file of %.2f GiB in the page cache):\n", gib);
  for (const auto& [name, seconds] : best) {
    const double bytes = name.starts_with("memory") ? double(64 << 20) : double(file_bytes());
    std::printf("  %-18s %8.1f ms  %6.2f GiB/s\n", name.c_str(), seconds * 1e3, bytes / seconds / (1 << 30));
  }
  auto ratio = [&](const char* ours, const char* tool) {
    auto a = best.find(ours), b = best.find(tool);
    if (a != best.end() && b != best.end())
      std::printf("  %s / %s = %.2fx time\n", ours, tool, a->second / b->second);
  };
  ratio("ours sha256", "openssl dgst");
  ratio("ours sha256", "sha256sum");
  ratio("ours blake3", "b3sum 1 thread");
}

}  // namespace

int main(int argc, char** argv) { return tarvelin::bench::run_benchmarks(argc, argv, print_summary); }
