// Moving the game folder, against the reference tools on the same tree: a generated tree of
// 10,000 files and 1 GiB in 120 folders, kept in the page cache.
//
//   move:       `relocate_game_dir` from one folder to the other and back (copy with hashing,
//               read-back verification, settings switch, removal of the old folder);
//   copy job:   `copy_and_verify_job` alone into a fresh folder;
//   tool move:  the same work with the tools, given what ours has: `cp -a SRC DST`,
//               `openssl dgst -sha256` of every file of both trees on every core
//               (`xargs -P<cores>`), `sync`, `rm -rf SRC` (goal: the move in at most 0.7x its
//               time). Both sides write everything out before they end: ours flushes the
//               destination's file system, the tools run `sync`.
// The tree's copy is removed and dirty pages written out (`sync`) between runs, outside the
// timing. The paths run in interleaved rounds; each ratio is taken within a round, and its
// minimum and median over the rounds are printed with the load average.
//
//   bench_relocate_bench [--rounds N]   (4 by default)
//   (RELOCATE_BENCH_FILES and RELOCATE_BENCH_MIB change the tree)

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
    require(save_user_config(config).has_value(), "settings not saved");
    shell("find '" + current.string() + "' -type f -exec cat {} + >/dev/null; sync");
  }
  fs::path scratch() const { return home.root() / "scratch"; }
  void clear_scratch() const {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    shell("sync");
  }
};

std::string procs() { return std::to_string(std::max(1u, std::thread::hardware_concurrency())); }

void run(std::size_t rounds) {
  BenchTree t;
  auto move = [&] {
    require(minecraft::relocate_game_dir(t.other.string()).has_value(), "relocate_game_dir failed");
    std::swap(t.current, t.other);
  };
  // The tool move goes from where the tree is to the other folder and leaves the tree there,
  // as the launcher's move does; the launcher's settings follow it, so the next move of ours
  // starts where it is.
  auto tool_move = [&] {
    auto hash = [](const fs::path& dir) {
      return "find '" + dir.string() + "' -type f -print0 | xargs -0 -n 512 -P" + procs() +
             " openssl dgst -sha256 >/dev/null";
    };
    shell("cp -a '" + t.current.string() + "' '" + t.other.string() + "' && " + hash(t.current) + " && " +
          hash(t.other) + " && sync && rm -rf '" + t.current.string() + "'");
    std::swap(t.current, t.other);
    UserConfig config = load_user_config();
    config.game_dir = t.current;
    require(save_user_config(config).has_value(), "settings not saved");
  };
  std::vector<RoundPath> paths = {
      {"ours: relocate_game_dir", move, [] { shell("sync"); }},
      {"tool move: cp -a + openssl -P x2 + sync + rm -rf", tool_move, [] { shell("sync"); }},
      {"ours: copy_and_verify_job",
       [&] { require(minecraft::copy_and_verify_job(t.current, t.scratch()).has_value(), "copy job failed"); },
       [&] { t.clear_scratch(); }},
  };
  const double gib = static_cast<double>(t.bytes) / (1 << 30);
  std::printf("%zu files, %.2f GiB, source in the page cache, %u cores, %zu rounds\n", file_count(), gib,
              std::thread::hardware_concurrency(), rounds);
  run_rounds(rounds, paths);
  t.clear_scratch();

  print_min_median();
  std::printf("\nPer-round ratio, minimum / median (load at end: %s):\n", load_text().c_str());
  print_round_ratio("ours: relocate_game_dir", "tool move: cp -a + openssl -P x2 + sync + rm -rf",
                    "move time / tool move (goal <= 0.7)");
}

}  // namespace

int main(int argc, char** argv) { return run_compared([&] { run(rounds_argument(argc, argv, 4)); }); }
