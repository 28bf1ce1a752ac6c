// Checking a game folder against its index, against the reference tools on the same tree:
// a generated tree of 10,000 files and 1 GiB in 120 folders, kept in the page cache.
//
//   warm check: every file cached, `load_hash_cache` + `verify_files`, against
//               `find DIR -printf '%s %T@\n'` (one stat per entry; goal: within 1.2x its time);
//               the cache load and the check are also timed apart;
//   cold check: empty cache, every file hashed, against
//               `find DIR -type f -print0 | xargs -0 -n 512 -P$(nproc) openssl dgst -sha256`
//               (goal: at least 1.0x its throughput; openssl uses the SHA instructions, as we
//               do);
//   forced verification: `verify_game_files` on the intact tree (every file hashed again, the
//               cache and archive state written, the Java and library checks; no sync, as
//               nothing differs), against the same openssl run.
// Times are wall clock, best of the runs; a summary with the ratios is printed at the end.
//
//   bench_verify_bench [--benchmark_repetitions=N]
//   (VERIFY_BENCH_FILES and VERIFY_BENCH_MIB change the tree; VERIFY_BENCH_POOL=N limits the
//   blocking pool to N threads)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "core/digest.hpp"
#include "core/runtime.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/sync_plan.hpp"
#include "minecraft/verify.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvelin::bench;
using namespace tarvelin::minecraft;

std::size_t file_count() { return env_number("VERIFY_BENCH_FILES", 10000); }
std::size_t total_bytes() { return env_number("VERIFY_BENCH_MIB", 1024) << 20; }

// The tree and its index, written once and hashed once (so the page cache holds it), removed
// when the program ends.
struct BenchTree : IndexedBenchTree {
  HashCache warm_cache;

  BenchTree() : IndexedBenchTree("verify", file_count(), total_bytes(), 7) {
    index.base_url = "https://dl.example/pack/";
    index.managed_dirs = {"mods", "config", "libraries"};
    SharedHashCache cache;
    verify_files(game, index, cache);
    warm_cache = cache.cache;
    save_hash_cache(game, warm_cache);
  }
};

const BenchTree& tree() {
  static const BenchTree made;
  return made;
}

void BM_WarmCheck(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "warm: ours (load cache + verify)", [&] {
    SharedHashCache cache;
    cache.cache = load_hash_cache(t.game);
    CheckCounters counters;
    SyncPlan plan = verify_files(t.game, t.index, cache, &counters);
    if (!plan.to_download.empty() || counters.files_hashed != 0) std::abort();
  });
}

void BM_WarmLoadOnly(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "warm: ours (load cache only)", [&] {
    HashCache cache = load_hash_cache(t.game);
    if (cache.entries.size() != t.index.files.size()) std::abort();
  });
}

void BM_WarmVerifyOnly(benchmark::State& state) {
  const auto& t = tree();
  // The copy of the loaded cache is made before the clock starts: only the check is timed.
  std::optional<SharedHashCache> cache;
  timed_after(
      state, "warm: ours (verify only)",
      [&] {
        cache.emplace();
        cache->cache = t.warm_cache;
      },
      [&] {
        SyncPlan plan = verify_files(t.game, t.index, *cache);
        if (!plan.to_download.empty()) std::abort();
      });
}

void BM_FindStat(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "warm: find -printf '%s %T@'", [&] { shell("find '" + t.game.string() + "' -printf '%s %T@\\n' >/dev/null"); });
}

void BM_ColdCheck(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "cold: ours (empty cache)", [&] {
    SharedHashCache cache;
    SyncPlan plan = verify_files(t.game, t.index, cache);
    if (!plan.to_download.empty()) std::abort();
  });
}

void BM_ForcedVerification(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "cold: ours (forced verification)", [&] {
    auto report = verify_game_files(t.game, t.index);
    if (!report || !report->restored.empty() || !report->removed.empty()) std::abort();
  });
}

std::string procs() { return std::to_string(std::max(1u, std::thread::hardware_concurrency())); }

void BM_XargsOpenssl(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "cold: find | xargs -P openssl dgst", [&] {
    shell("find '" + t.game.string() + "' -type f -name '*.bin' -print0 | xargs -0 -n 512 -P" + procs() +
          " openssl dgst -sha256 >/dev/null");
  });
}

BENCHMARK(BM_WarmCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WarmLoadOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WarmVerifyOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FindStat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ColdCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ForcedVerification)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XargsOpenssl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void print_summary() {
  const auto& best = best_seconds();
  const double gib = static_cast<double>(tree().bytes) / (1 << 30);
  std::printf("\nBest wall time per path (%zu files, %.2f GiB, page cache warm, %u cores, %zu pool threads):\n",
              tree().index.files.size(), gib, std::thread::hardware_concurrency(),
              tarvelin::runtime::sizes().blocking_threads);
  for (const auto& [name, seconds] : best) {
    std::printf("  %-36s %9.1f ms", name.c_str(), seconds * 1e3);
    if (name.starts_with("cold")) std::printf("  %6.2f GiB/s", gib / seconds);
    std::printf("\n");
  }
  auto ratio = [&](const char* ours, const char* tool, const char* what) {
    auto a = best.find(ours), b = best.find(tool);
    if (a != best.end() && b != best.end()) std::printf("  %s: %.2fx\n", what, a->second / b->second);
  };
  ratio("warm: ours (load cache + verify)", "warm: find -printf '%s %T@'", "warm time, ours / find (goal <= 1.2)");
  ratio("warm: ours (verify only)", "warm: find -printf '%s %T@'", "warm time without the cache load, ours / find");
  ratio("cold: find | xargs -P openssl dgst", "cold: ours (empty cache)",
        "cold throughput, ours / xargs openssl (goal >= 1.0)");
  ratio("cold: find | xargs -P openssl dgst", "cold: ours (forced verification)",
        "forced verification throughput, ours / xargs openssl");
}

}  // namespace

int main(int argc, char** argv) {
  if (std::size_t pool = tarvelin::bench::env_number("VERIFY_BENCH_POOL", 0)) tarvelin::runtime::start(0, pool);
  return tarvelin::bench::run_benchmarks(argc, argv, print_summary);
}
