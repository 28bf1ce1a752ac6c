// Moving the game folder, against the reference tools on the same tree: a generated tree of
// 10,000 files and 1 GiB in 120 folders, kept in the page cache.
//
//   move:       `relocate_game_dir` from one folder to the other and back (copy with hashing,
//               read-back verification, settings switch, removal of the old folder);
//   copy job:   `copy_and_verify_job` alone into a fresh folder;
//   tool move:  the same work with the tools: `cp -a SRC DST`, `openssl dgst -sha256` of every
//               file of both trees, `sync`, `rm -rf SRC` (goal: the move in at most 0.7x its
//               time).
// The tree's copy is removed and dirty pages written out (`sync`) between runs, outside the
// timing. Times are wall clock, best of the runs; a summary is printed at the end.
//
//   bench_relocate_bench [--benchmark_repetitions=N]
//   (RELOCATE_BENCH_FILES and RELOCATE_BENCH_MIB change the tree)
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
#include "launcher/config.hpp"
#include "minecraft/relocate.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvelin::bench;
using namespace tarvelin;

std::size_t file_count() { return env_number("RELOCATE_BENCH_FILES", 10000); }
std::size_t total_bytes() { return env_number("RELOCATE_BENCH_MIB", 1024) << 20; }

// A temporary home whose settings name the generated game folder. The tree moves between
// "game-a" and "game-b"; `current` is where it is now.
struct BenchTree {
  test::TempHome home;
  fs::path current = home.root() / "game-a";
  fs::path other = home.root() / "game-b";
  std::uint64_t bytes = 0;

  BenchTree() {
    bytes = write_bench_tree(current, file_count(), total_bytes(), 7, [](const std::string&, std::string_view) {});
    UserConfig config = load_user_config();
    config.game_dir = current;
    if (!save_user_config(config)) std::abort();
    shell("find '" + current.string() + "' -type f -exec cat {} + >/dev/null; sync");
  }
  fs::path scratch() const { return home.root() / "scratch"; }
  void clear_scratch() const {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    shell("sync");
  }
};

BenchTree& tree() {
  static BenchTree made;
  return made;
}

void BM_Move(benchmark::State& state) {
  auto& t = tree();
  timed_after(state, "ours: relocate_game_dir", [] { shell("sync"); }, [&] {
    if (!minecraft::relocate_game_dir(t.other.string())) std::abort();
    std::swap(t.current, t.other);
  });
}

void BM_CopyJob(benchmark::State& state) {
  auto& t = tree();
  timed_after(state, "ours: copy_and_verify_job", [&] { t.clear_scratch(); }, [&] {
    if (!minecraft::copy_and_verify_job(t.current, t.scratch())) std::abort();
  });
  t.clear_scratch();
}

// The tool move goes from where the tree is to the other folder and leaves the tree there,
// as the launcher's move does.
void BM_ToolMove(benchmark::State& state) {
  auto& t = tree();
  timed_after(state, "tool move: cp -a + openssl x2 + sync + rm -rf", [] { shell("sync"); }, [&] {
    auto hash = [](const fs::path& dir) {
      return "find '" + dir.string() + "' -type f -print0 | xargs -0 -n 512 openssl dgst -sha256 >/dev/null";
    };
    shell("cp -a '" + t.current.string() + "' '" + t.other.string() + "' && " + hash(t.current) + " && " +
          hash(t.other) + " && sync && rm -rf '" + t.current.string() + "'");
    std::swap(t.current, t.other);
  });
  // The launcher's settings follow the tree, so a later move starts where it is.
  UserConfig config = load_user_config();
  config.game_dir = t.current;
  if (!save_user_config(config)) std::abort();
}

BENCHMARK(BM_Move)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_ToolMove)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_CopyJob)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void print_summary() {
  const auto& best = best_seconds();
  const double gib = static_cast<double>(tree().bytes) / (1 << 30);
  std::printf("\nBest wall time per path (%zu files, %.2f GiB, source in the page cache, %u cores):\n", file_count(), gib,
              std::thread::hardware_concurrency());
  for (const auto& [name, seconds] : best) {
    std::printf("  %-48s %9.1f ms  %6.2f GiB/s moved\n", name.c_str(), seconds * 1e3, gib / seconds);
  }
  auto ratio = [&](const char* ours, const char* tool, const char* what) {
    auto a = best.find(ours), b = best.find(tool);
    if (a != best.end() && b != best.end()) std::printf("  %s: %.2fx\n", what, a->second / b->second);
  };
  ratio("ours: relocate_game_dir", "tool move: cp -a + openssl x2 + sync + rm -rf",
        "move time / tool move (goal <= 0.7)");
}

}  // namespace

int main(int argc, char** argv) { return tarvelin::bench::run_benchmarks(argc, argv, print_summary); }
