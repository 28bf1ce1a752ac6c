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
// Times are wall clock. Ours and the reference run by turns in every round (the warm scan, the
// warm cycle, then find; the cold cycle, then sha256sum); the summary gives every round's
// ratio, their minimum and median, and the load average.
//
//   bench_anticheat_bench
//   (ANTICHEAT_BENCH_ROUNDS, 10 warm and 3 cold by default, ANTICHEAT_BENCH_FILES and
//   ANTICHEAT_BENCH_MIB change the rounds and the tree)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "interleaved_rounds.hpp"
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

struct Rounds {
  std::string load_before;
  RoundTimes scan_vs_find, cycle_vs_find, cold_vs_sums;
};
Rounds& rounds() {
  static Rounds r;
  return r;
}

// Each iteration is a round: the warm scan, the warm monitor cycle, then find.
void BM_WarmRounds(benchmark::State& state) {
  const auto& t = tree();
  if (rounds().load_before.empty()) rounds().load_before = load_average_text();
  if (!scan(t)) std::abort();
  rebuild_anticheat_index(t.index);
  AnticheatMonitor monitor("Player", t.game);
  run_cycle(monitor);
  for (auto _ : state) {
    const double scanned = seconds_of([&] {
      if (!scan(t)) std::abort();
    });
    const double cycled = seconds_of([&] { run_cycle(monitor); });
    const double found = seconds_of([&] { shell("find" + t.dirs + " -printf '%s %T@\\n' >/dev/null"); });
    state.SetIterationTime(scanned + cycled);
    record_best("warm: scan_before_launch", scanned);
    record_best("warm: monitor cycle", cycled);
    record_best("warm: find -printf '%s %T@'", found);
    const std::string load = load_average_text();
    for (auto [times, ours] : {std::pair{&rounds().scan_vs_find, scanned}, std::pair{&rounds().cycle_vs_find, cycled}}) {
      times->ours.push_back(ours);
      times->reference.push_back(found);
      times->load.push_back(load);
    }
  }
}

// Each iteration is a round: a cold monitor cycle, then the hashing tools.
void BM_ColdRounds(benchmark::State& state) {
  const auto& t = tree();
  if (rounds().load_before.empty()) rounds().load_before = load_average_text();
  rebuild_anticheat_index(t.index);
  const std::string procs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  for (auto _ : state) {
    const double cold = seconds_of([&] {
      utils::forget_remembered_digests();
      AnticheatMonitor monitor("Player", t.game);
      run_cycle(monitor);
    });
    // The indexed files only: the cold cycle hashes those, not the quarantine.
    const double sums = seconds_of([&] {
      shell("find '" + (t.game / "mods").string() + "' '" + (t.game / "resourcepacks").string() + "' '" +
            (t.game / "texturepacks").string() + "' -type f -print0 | xargs -0 -n 64 -P" + procs + " sha256sum >/dev/null");
    });
    state.SetIterationTime(cold);
    record_best("cold: monitor cycle", cold);
    record_best("cold: find | xargs -P sha256sum", sums);
    note_round(rounds().cold_vs_sums, cold, sums);
  }
}

BENCHMARK(BM_WarmRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(env_number("ANTICHEAT_BENCH_ROUNDS", 10)));
BENCHMARK(BM_ColdRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(std::max<std::size_t>(1, env_number("ANTICHEAT_BENCH_ROUNDS", 10) * 3 / 10)));

void summary() {
  std::printf("\nwarm scan against find (goal <= 2x):");
  print_rounds("scan", "find", rounds().scan_vs_find, rounds().load_before);
  std::printf("\nwarm monitor cycle against find (goal <= 2x):");
  print_rounds("cycle", "find", rounds().cycle_vs_find, rounds().load_before);
  std::printf("\ncold monitor cycle against find | xargs -P sha256sum (goal: a time ratio <= 1.25x, at least 0.8x "
              "the tools' throughput):");
  print_rounds("cold", "sha256sum", rounds().cold_vs_sums, rounds().load_before);
}

}  // namespace

int main(int argc, char** argv) { return run_benchmarks(argc, argv, summary); }
