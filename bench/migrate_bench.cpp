// The migration's hash step on a v2 folder, against the reference tools on the same tree: a
// generated tree of 10,000 files and 1 GiB in 120 folders, kept in the page cache.
//
//   ours:            `run_migration` with no hash cache (every file hashed, cache saved);
//   one at a time:   the same files through `check_index_file` in index order on one thread;
//   references:      `find DIR -type f -print0 | xargs -0 -n 64 -P$(nproc) sha256sum` and
//                    `find DIR -type f -print0 | xargs -0 sha256sum` (one process).
// Times are wall clock. Each of ours runs by turns with its reference in every round
// (run_migration, then xargs -P; one at a time, then the single sha256sum); the summary gives
// every round's time ratio, their minimum and median, and the load average.
//
//   bench_migrate_bench
//   (MIGRATE_BENCH_ROUNDS, 3 by default, MIGRATE_BENCH_FILES and MIGRATE_BENCH_MIB change the
//   rounds and the tree)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "interleaved_rounds.hpp"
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

struct Rounds {
  std::string load_before;
  RoundTimes parallel, single;
};
Rounds& rounds() {
  static Rounds r;
  return r;
}

std::string find_bins(const BenchTree& t) { return "find '" + t.game.string() + "' -type f -name '*.bin' -print0"; }

// Each iteration is a round: the migration with no cache, then find | xargs -P sha256sum.
void BM_MigrationRounds(benchmark::State& state) {
  const auto& t = tree();
  if (rounds().load_before.empty()) rounds().load_before = load_average_text();
  const std::string procs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    const double ours = seconds_of([&] {
      t.forget_cache();
      CheckCounters counters;
      MigrationHooks hooks;
      hooks.counters = &counters;
      if (!run_migration(t.game, t.index, hooks) || counters.files_hashed != t.index.files.size()) std::abort();
    });
    const double tools = seconds_of([&] { shell(find_bins(t) + " | xargs -0 -n 64 -P" + procs + " sha256sum >/dev/null"); });
    state.SetIterationTime(ours);
    record_best("ours: run_migration, no cache", ours);
    record_best("ref: find | xargs -P sha256sum", tools);
    note_round(rounds().parallel, ours, tools);
  }
}

// Each iteration is a round: every file through check_index_file on one thread, then one
// sha256sum process.
void BM_OneAtATimeRounds(benchmark::State& state) {
  const auto& t = tree();
  if (rounds().load_before.empty()) rounds().load_before = load_average_text();
  for (auto _ : state) {
    const double ours = seconds_of([&] {
      SharedHashCache cache;
      for (const auto& [key, meta] : t.index.files)
        if (!check_index_file(t.game, key, cache)) std::abort();
    });
    const double tools = seconds_of([&] { shell(find_bins(t) + " | xargs -0 sha256sum >/dev/null"); });
    state.SetIterationTime(ours);
    record_best("ours: check_index_file one at a time", ours);
    record_best("ref: find | xargs sha256sum", tools);
    note_round(rounds().single, ours, tools);
  }
}

std::size_t round_count() { return std::max<std::size_t>(1, env_number("MIGRATE_BENCH_ROUNDS", 3)); }

BENCHMARK(BM_MigrationRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(round_count()));
BENCHMARK(BM_OneAtATimeRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(round_count()));

void print_summary() {
  const double gib = static_cast<double>(tree().bytes) / (1 << 30);
  std::printf("\n%zu files, %.2f GiB, page cache warm, %u cores; a time ratio below 1 is more throughput than the "
              "tools'\n",
              tree().index.files.size(), gib, std::thread::hardware_concurrency());
  std::printf("\nrun_migration against find | xargs -P sha256sum:");
  print_rounds("ours", "xargs -P", rounds().parallel, rounds().load_before);
  std::printf("\none at a time against find | xargs sha256sum:");
  print_rounds("ours", "xargs", rounds().single, rounds().load_before);
}

}  // namespace

int main(int argc, char** argv) { return tarvelin::bench::run_benchmarks(argc, argv, print_summary); }
