// The anticheat's repeated looks at the watched folders, against the reference tools on the
// same folders: 10,000 indexed files (1 GiB) directly in mods/, resourcepacks/ and
// texturepacks/, plus 1 GiB of packs in the quarantine folder, kept in the page cache.
//
//   warm scan: `scan_before_launch` after one scan in the same process (the quarantine's
//              digests remembered), against `find DIRS -printf '%s %T@\n'` (goal: within 2x);
//   warm monitor cycle: one cycle after a first one (every size checked, nothing hashed),
//              against the same find (goal: within 2x);
//   cold monitor cycle: a new monitor with nothing remembered, every indexed file hashed,
//              against `find DIRS -type f -print0 | xargs -0 -n 64 -P$(nproc) sha256sum`
//              (goal: at least 0.8x its throughput).
// The process search is switched off (it reads /proc, which the reference tools do not).
// Times are wall clock, best of the runs; a summary with the ratios is printed at the end.
//
//   bench_anticheat_bench [--benchmark_repetitions=N]
//   (ANTICHEAT_BENCH_FILES and ANTICHEAT_BENCH_MIB change the tree)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "core/digest.hpp"
#include "core/runtime.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_monitor.hpp"
#include "minecraft/anticheat_scan.hpp"
#include "minecraft/game_process.hpp"
#include "utils/digest_memo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvelin;
using namespace tarvelin::bench;
using namespace tarvelin::minecraft;

std::size_t file_count() { return env_number("ANTICHEAT_BENCH_FILES", 10000); }
std::size_t total_bytes() { return env_number("ANTICHEAT_BENCH_MIB", 1024) << 20; }
constexpr std::size_t kQuarantineFiles = 100;

struct AnticheatTree {
  fs::path game;
  IndexV3 index;
  std::string dirs;  // the four folders, quoted, for the reference tools

  AnticheatTree() {
    std::string dir = (fs::temp_directory_path() / "tarvelin-anticheat-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    game = dir;
    const char* folders[] = {"mods", "resourcepacks", "texturepacks"};
    std::mt19937_64 random(11);
    const std::size_t mean = total_bytes() / file_count();
    std::string data(2 * mean + 1, '\0');
    for (auto& c : data) c = static_cast<char>(random());
    for (std::size_t i = 0; i < file_count(); ++i) {
      const std::string key = std::string(folders[i % 3]) + "/file" + std::to_string(i) + ".jar";
      const std::size_t size = mean / 2 + random() % (mean + 1);
      const std::string_view content(data.data() + random() % (data.size() - size), size);
      write(key, content);
      index.files[key] = {digest::sha256_hex(content), content.size()};
    }
    const std::size_t quarantine_size = total_bytes() / kQuarantineFiles;
    std::string pack(quarantine_size, '\0');
    for (std::size_t i = 0; i < kQuarantineFiles; ++i) {
      for (auto& c : pack) c = static_cast<char>(random());
      write("resourcepacks-quarantine/pack" + std::to_string(i) + ".zip", pack);
    }
    for (const char* f : {"mods", "resourcepacks", "texturepacks", "resourcepacks-quarantine"}) {
      dirs += " '" + (game / f).string() + "'";
    }
    LiveSettings live;
    live.tuning.anticheat.process_scan = false;
    live.tuning.anticheat.report = false;
    LIVE_SETTINGS.store(live);
    GAME_PID = static_cast<std::uint32_t>(::getpid());
  }
  ~AnticheatTree() {
    std::error_code ec;
    fs::remove_all(game, ec);
  }
  void write(const std::string& key, std::string_view content) const {
    fs::create_directories((game / key).parent_path());
    std::ofstream(game / key, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
};

const AnticheatTree& tree() {
  static const AnticheatTree made;
  return made;
}

bool scan(const AnticheatTree& t) { return runtime::block_on(scan_before_launch(t.game, t.index, "Player", 0)); }

void run_cycle(AnticheatMonitor& monitor) { runtime::block_on(monitor.cycle(anticheat_tuning())); }

void BM_WarmScan(benchmark::State& state) {
  const auto& t = tree();
  if (!scan(t)) std::abort();
  timed(state, "warm: scan_before_launch", [&] {
    if (!scan(t)) std::abort();
  });
}

void BM_WarmCycle(benchmark::State& state) {
  const auto& t = tree();
  rebuild_anticheat_index(t.index);
  AnticheatMonitor monitor("Player", t.game);
  run_cycle(monitor);
  timed(state, "warm: monitor cycle", [&] { run_cycle(monitor); });
}

void BM_FindStat(benchmark::State& state) {
  const auto& t = tree();
  timed(state, "warm: find -printf '%s %T@'", [&] { shell("find" + t.dirs + " -printf '%s %T@\\n' >/dev/null"); });
}

void BM_ColdCycle(benchmark::State& state) {
  const auto& t = tree();
  rebuild_anticheat_index(t.index);
  timed(state, "cold: monitor cycle", [&] {
    utils::forget_remembered_digests();
    AnticheatMonitor monitor("Player", t.game);
    run_cycle(monitor);
  });
}

void BM_XargsSha256sum(benchmark::State& state) {
  const auto& t = tree();
  const std::string procs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  timed(state, "cold: find | xargs -P sha256sum", [&] {
    // The indexed files only: the cold cycle hashes those, not the quarantine.
    shell("find '" + (t.game / "mods").string() + "' '" + (t.game / "resourcepacks").string() + "' '" +
          (t.game / "texturepacks").string() + "' -type f -print0 | xargs -0 -n 64 -P" + procs + " sha256sum >/dev/null");
  });
}

BENCHMARK(BM_WarmScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WarmCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FindStat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ColdCycle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_XargsSha256sum)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void summary() {
  const auto& best = best_seconds();
  auto get = [&](const char* name) {
    auto it = best.find(name);
    return it == best.end() ? 0.0 : it->second;
  };
  const double find = get("warm: find -printf '%s %T@'");
  const double scan_time = get("warm: scan_before_launch");
  const double warm = get("warm: monitor cycle");
  const double cold = get("cold: monitor cycle");
  const double sums = get("cold: find | xargs -P sha256sum");
  const double gib = static_cast<double>(total_bytes()) / (1 << 30);
  std::printf("\nwarm scan %.1f ms, warm cycle %.1f ms, find %.1f ms: %.2fx and %.2fx of find (goal <= 2x)\n",
              scan_time * 1e3, warm * 1e3, find * 1e3, scan_time / find, warm / find);
  std::printf("cold cycle %.2f s (%.2f GiB/s), sha256sum %.2f s (%.2f GiB/s): %.2fx its throughput (goal >= 0.8x)\n", cold,
              gib / cold, sums, gib / sums, sums / cold);
}

}  // namespace

int main(int argc, char** argv) { return run_benchmarks(argc, argv, summary); }
