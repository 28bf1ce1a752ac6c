// Checking a game folder against its index, against the reference tools on the same tree:
// a generated tree of 10,000 files and 1 GiB in 120 folders, kept in the page cache.
//
//   warm check: every file cached, `load_hash_cache` + `verify_files`, against
//               `find DIR -printf '%s %T@\n'` (one stat per entry; goal: within 1.2x its time);
//               the cache load and the check are also timed apart;
//   cold check: empty cache, every file hashed, against
//               `find DIR -type f -print0 | xargs -0 -n 512 -P$(nproc) openssl dgst -sha256`
//               (goal: at most 1.0x its time; openssl uses the SHA instructions, as we do),
//               and against the in-process floor: the same files read and hashed on as many
//               threads (each helper with its own descriptor table, as the check's), with
//               nothing else done (goal: within 1.5x); and, for comparison, the same floor
//               on the blocking pool's threads, which share one descriptor table;
//   forced verification: `verify_game_files` on the intact tree (every file hashed again, the
//               cache and archive state written, the Java and library checks; no sync, as
//               nothing differs), against the same openssl run.
// The paths run in interleaved rounds (every path once per round); each ratio is taken within
// a round, and its minimum and median over the rounds are printed with the load average.
//
//   bench_verify_bench [--rounds N]   (5 by default)
//   (VERIFY_BENCH_FILES and VERIFY_BENCH_MIB change the tree; VERIFY_BENCH_POOL=N limits the
//   blocking pool to N threads)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "core/digest.hpp"
#include "core/runtime.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/parallel.hpp"
#include "minecraft/sync_plan.hpp"
#include "minecraft/verify.hpp"
#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvelin::bench;
using namespace tarvelin::minecraft;

std::size_t file_count() { return env_number("VERIFY_BENCH_FILES", 10000); }
std::size_t total_bytes() { return env_number("VERIFY_BENCH_MIB", 1024) << 20; }

// The tree and its index, written once and hashed once (so the page cache holds it), removed
// when the object goes.
struct BenchTree : IndexedBenchTree {
  HashCache warm_cache;
  std::vector<std::string> paths;  // every file, for the floor

  BenchTree() : IndexedBenchTree("verify", file_count(), total_bytes(), 7) {
    index.base_url = "https://dl.example/pack/";
    index.managed_dirs = {"mods", "config", "libraries"};
    SharedHashCache cache;
    verify_files(game, index, cache);
    warm_cache = cache.cache;
    save_hash_cache(game, warm_cache);
    for (const auto& [key, meta] : index.files) paths.push_back((game / key).string());
  }
};

std::string procs() { return std::to_string(std::max(1u, std::thread::hardware_concurrency())); }

// What the check cannot do without: open, read in 256 KiB pieces through one buffer per
// thread, SHA-256, close; the files shared out in batches on as many threads as the check
// uses, each helper with a descriptor table of its own as the check's have (with one shared
// table their opens and closes queue on its lock, which is no part of the floor).
void floor_hash(const std::vector<std::string>& paths) {
  constexpr std::size_t kBatch = 64;
  std::vector<std::array<std::uint8_t, 32>> out(paths.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};  // the threads may not throw: the failure is reported after
  const auto work = [&] {
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(256 * 1024);
    tarvelin::digest::Hasher hasher(tarvelin::digest::Algorithm::Sha256);
    for (std::size_t begin; (begin = next.fetch_add(kBatch)) < paths.size();) {
      for (std::size_t i = begin; i < std::min(paths.size(), begin + kBatch); ++i) {
        int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          failed = true;
          continue;
        }
        hasher.restart();
        for (ssize_t got; (got = ::read(fd, buffer.get(), 256 * 1024)) > 0;) hasher.update(buffer.get(), got);
        ::close(fd);
        hasher.finish_into(out[i]);
      }
    }
  };
  tarvelin::platform::run_beside_with_own_descriptors(parallel_helpers(), work, work);
  require(!failed, "floor: a file of the tree could not be opened");
}

// The same on threads of the blocking pool, which share the process's one descriptor table:
// what the floor was before the check's helpers had tables of their own (shown for comparison).
void shared_table_floor_hash(const std::vector<std::string>& paths) {
  std::vector<std::array<std::uint8_t, 32>> out(paths.size());
  run_parallel(paths.size(), [&](std::size_t i) {
    thread_local auto buffer = std::make_unique_for_overwrite<unsigned char[]>(256 * 1024);
    thread_local tarvelin::digest::Hasher hasher(tarvelin::digest::Algorithm::Sha256);
    int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "floor: open " + paths[i]);
    hasher.restart();
    for (ssize_t got; (got = ::read(fd, buffer.get(), 256 * 1024)) > 0;) hasher.update(buffer.get(), got);
    ::close(fd);
    hasher.finish_into(out[i]);
  });
}

void run(std::size_t rounds) {
  const BenchTree t;
  const std::string game = t.game.string();
  std::vector<RoundPath> paths = {
      {"warm: ours (load cache + verify)",
       [&] {
         SharedHashCache cache;
         cache.cache = load_hash_cache(t.game);
         CheckCounters counters;
         SyncPlan plan = verify_files(t.game, t.index, cache, &counters);
         require(plan.to_download.empty() && counters.files_hashed == 0, "warm check found work");
       }},
      {"warm: find -printf '%s %T@'", [&] { shell("find '" + game + "' -printf '%s %T@\\n' >/dev/null"); }},
      {"cold: ours (empty cache)",
       [&] {
         SharedHashCache cache;
         SyncPlan plan = verify_files(t.game, t.index, cache);
         require(plan.to_download.empty(), "cold check found differences");
       }},
      {"cold: ours (forced verification)",
       [&] {
         auto report = verify_game_files(t.game, t.index);
         require(report && report->restored.empty() && report->removed.empty(), "forced verification changed files");
       }},
      {"cold: floor (parallel read + SHA-256)", [&] { floor_hash(t.paths); }},
      {"cold: floor, one shared descriptor table", [&] { shared_table_floor_hash(t.paths); }},
      {"cold: find | xargs -P openssl dgst",
       [&] {
         shell("find '" + game + "' -type f -name '*.bin' -print0 | xargs -0 -n 512 -P" + procs() +
               " openssl dgst -sha256 >/dev/null");
       }},
  };
  std::printf("%zu files, %.2f GiB in %s, page cache warm, %u cores, %zu pool threads, %zu rounds\n",
              t.index.files.size(), static_cast<double>(t.bytes) / (1 << 30), game.c_str(),
              std::thread::hardware_concurrency(), tarvelin::runtime::sizes().blocking_threads, rounds);
  run_rounds(rounds, paths);

  print_min_median();
  std::printf("\nPer-round ratio, minimum / median (load at end: %s):\n", load_text().c_str());
  print_round_ratio("warm: ours (load cache + verify)", "warm: find -printf '%s %T@'", "warm time, ours / find (goal <= 1.2)");
  print_round_ratio("cold: ours (empty cache)", "cold: find | xargs -P openssl dgst",
                    "cold time, ours / xargs -P openssl (goal <= 1.0)");
  print_round_ratio("cold: ours (forced verification)", "cold: find | xargs -P openssl dgst",
                    "forced verification time, ours / xargs -P openssl");
  print_round_ratio("cold: ours (empty cache)", "cold: floor (parallel read + SHA-256)",
                    "cold time, ours / in-process floor (goal <= 1.5)");
  print_round_ratio("cold: floor (parallel read + SHA-256)", "cold: find | xargs -P openssl dgst",
                    "floor / xargs -P openssl");
  print_round_ratio("cold: floor, one shared descriptor table", "cold: find | xargs -P openssl dgst",
                    "floor with one shared descriptor table / xargs -P openssl");
}

}  // namespace

int main(int argc, char** argv) {
  if (std::size_t pool = env_number("VERIFY_BENCH_POOL", 0)) tarvelin::runtime::start(0, pool);
  return run_compared([&] { run(rounds_argument(argc, argv, 5)); });
}
