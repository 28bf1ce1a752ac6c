// The migration's hash step on a v2 folder, against the reference tools on the same tree: a
// generated tree of 10,000 files and 1 GiB in 120 folders, kept in the page cache.
//
//   ours:            `run_migration` with no hash cache (every file hashed, cache saved);
//   one at a time:   the same files through `check_index_file` in index order on one thread;
//   references:      `find DIR -type f -print0 | xargs -0 -n 64 -P$(nproc) sha256sum` and
//                    `find DIR -type f -print0 | xargs -0 sha256sum` (one process).
// Times are wall clock, best of the runs; a summary is printed at the end.
//
//   bench_migrate_bench [--benchmark_repetitions=N]
//   (MIGRATE_BENCH_FILES and MIGRATE_BENCH_MIB change the tree)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "core/digest.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/migrate.hpp"
#include "minecraft/sync_plan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvelin::bench;
using namespace tarvelin::minecraft;

std::size_t file_count() { return env_number("MIGRATE_BENCH_FILES", 10000); }
std::size_t total_bytes() { return env_number("MIGRATE_BENCH_MIB", 1024) << 20; }

// The tree and its index, written once (so the page cache holds it) and removed when the
// program ends.
struct BenchTree : IndexedBenchTree {
  BenchTree() : IndexedBenchTree("migrate", file_count(), total_bytes(), 11) {}
  void forget_cache() const {
    std::error_code ec;
    fs::remove(game / kHashCacheName, ec);
  }
};

const BenchTree& tree() {
  static const BenchTree made;
  return made;
}

void BM_Migration(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "ours: run_migration, no cache", [&] {
    t.forget_cache();
    CheckCounters counters;
    MigrationHooks hooks;
    hooks.counters = &counters;
    if (!run_migration(t.game, t.index, hooks) || counters.files_hashed != t.index.files.size()) std::abort();
  });
}

void BM_OneAtATime(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "ours: check_index_file one at a time", [&] {
    SharedHashCache cache;
    for (const auto& [key, meta] : t.index.files)
      if (!check_index_file(t.game, key, cache)) std::abort();
  });
}

void BM_XargsParallel(benchmark::State& state) {
  const auto& t = tree();
  std::string procs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  timed(state, "ref: find | xargs -P sha256sum", [&] {
    shell("find '" + t.game.string() + "' -type f -name '*.bin' -print0 | xargs -0 -n 64 -P" + procs +
          " sha256sum >/dev/null");
  });
}

void BM_XargsSingle(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "ref: find | xargs sha256sum", [&] {
    shell("find '" + t.game.string() + "' -type f -name '*.bin' -print0 | xargs -0 sha256sum >/dev/null");
  });
}

BENCHMARK(BM_XargsParallel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Migration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneAtATime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_XargsSingle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void print_summary() {
  const auto& best = best_seconds();
  const double gib = static_cast<double>(tree().bytes) / (1 << 30);
  std::printf("\nBest wall time per path (%zu files, %.2f GiB, page cache warm, %u cores):\n", tree().index.files.size(),
              gib, std::thread::hardware_concurrency());
  for (const auto& [name, seconds] : best)
    std::printf("  %-40s %9.1f ms  %6.2f GiB/s\n", name.c_str(), seconds * 1e3, gib / seconds);
  auto ratio = [&](const char* tool, const char* ours, const char* what) {
    auto a = best.find(tool), b = best.find(ours);
    if (a != best.end() && b != best.end()) std::printf("  %s: %.2fx\n", what, a->second / b->second);
  };
  ratio("ref: find | xargs -P sha256sum", "ours: run_migration, no cache", "throughput, ours / xargs -P");
  ratio("ref: find | xargs sha256sum", "ours: check_index_file one at a time",
        "throughput, one at a time / single sha256sum");
}

}  // namespace

int main(int argc, char** argv) { return tarvelin::bench::run_benchmarks(argc, argv, print_summary); }
