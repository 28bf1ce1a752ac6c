// A warm launch: from `start_game` to the "launch.start" status, with a 10,000-file build in
// place, a valid Java runtime, nothing to sync and the service double on loopback serving the
// signed index, the release record and the build's version files. The gate and the anticheat
// keep their stand-ins (their own benchmarks measure them); the game is fake_java, released
// after each start so the next launch finds no game running.
//
// Reference, in the same run, for what such a launch cannot avoid: `find GAME -printf '%s %T@'`
// of the whole game folder, one `bin/java -version` of the installed runtime and one `curl`
// of the index and its signature. Ours and the reference run by turns, one launch and then the
// three tools in each round; the summary gives every round's ratio of the launch to the
// reference's sum, their minimum and median (goal: at most 1.0x), the load average, and each
// pipeline status's time after the click (best launch, and the median over the rounds), so a
// slow stage shows. Everything it wrote goes with the world's temporary home at the end.
//
//   bench_launch_bench
//   (LAUNCH_BENCH_ROUNDS, 10 by default, LAUNCH_BENCH_FILES and LAUNCH_BENCH_MIB change the run
//   and the build)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "interleaved_rounds.hpp"
#include "status_clock.hpp"
#include "core/digest.hpp"
#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "minecraft/jvm_options.hpp"
#include "support/launch_build.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace hosts = tarvelin::test::hosts;
using namespace tarvelin;
using namespace tarvelin::bench;
using nlohmann::ordered_json;

std::size_t file_count() { return env_number("LAUNCH_BENCH_FILES", 10000); }
std::size_t total_bytes() { return env_number("LAUNCH_BENCH_MIB", 256) << 20; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class LaunchWorld {
 public:
  LaunchWorld() {
    set_shell_port(events);
    exit_telemetry() = [](const std::string&, const fs::path&, int, bool) {};
    UserConfig config = load_user_config();
    config.username = "Steve";
    config.game_dir = game;
    config.memory_mb = 4096;
    config.memory_manual = true;
    if (!save_user_config(config)) std::abort();
    publish();
    // The first launch installs Java, hashes the build once and fetches the libraries; every
    // later one finds all of it in place.
    launch_once();
    release_game();
    java = find_java();
    curl = "curl -sf --cacert " + quoted(world.svc.ca_file());
    for (const auto& entry : world.svc.connect_to_entries()) curl += " --connect-to " + entry;
    const std::string index_url = world.svc.launcher_url(hosts::download, test::kLaunchIndexPath);
    curl += " -o /dev/null '" + index_url + "' -o /dev/null '" + index_url + ".sig'";
  }
  ~LaunchWorld() { set_shell_port(nullptr); }

  // Seconds from the click to "launch.start".
  double launch_once() {
    fs::remove(release);
    events->restart();
    const auto start = std::chrono::steady_clock::now();
    auto launched = start_game();
    if (!launched) {
      std::fprintf(stderr, "launch failed: %s\n", launched.error().c_str());
      std::abort();
    }
    double to_start = -1;
    std::vector<std::pair<std::string, double>> stages;
    for (const auto& [name, at] : events->seen()) {
      const double seconds = std::chrono::duration<double>(at - start).count();
      stages.emplace_back(name, seconds);
      if (name.starts_with("100 ")) to_start = seconds;
    }
    if (to_start < 0) std::abort();
    for (const auto& [name, seconds] : stages) stage_runs[name].push_back(seconds);
    if (best_stages.empty() || to_start < best_total) {
      best_total = to_start;
      best_stages = std::move(stages);
    }
    return to_start;
  }

  // Lets the game end and waits until the exit watch has cleaned up after it.
  void release_game() {
    const std::uint32_t pid = GAME_PID.load();
    ++games;
    std::ofstream(release).put('x');
    if (!test::wait_until([&] { return events->texts("game-closed").size() == games && test::process_reaped(pid); },
                          std::chrono::minutes(1)))
      std::abort();
  }

  test::ServiceWorld world;
  test::LaunchState state;
  std::shared_ptr<StatusClock> events = std::make_shared<StatusClock>();
  ScopedClock quick{std::make_shared<test::QuickClock>()};
  fs::path game = world.home.root() / "game";
  fs::path release = world.home.root() / "release-the-game";
  test::ScopedEnv until{"FAKE_JAVA_GAME_UNTIL", release.string()};
  test::ScopedEnv ipv4{std::string(minecraft::kJvmIpv4Variable), "dual"};
  fs::path java;
  std::string curl;
  std::size_t games = 0;
  double best_total = 0;
  std::vector<std::pair<std::string, double>> best_stages;
  std::map<std::string, std::vector<double>> stage_runs;  // seconds after the click, every launch

 private:
  // The build: the bench tree written in place (listed, not served), plus the version files,
  // a library and the runtime served by the double, and the release record.
  void publish() {
    ordered_json listed = ordered_json::object();
    write_bench_tree(game, file_count(), total_bytes(), 5, [&](const std::string& key, std::string_view content) {
      listed[key] = {{"sha256", digest::sha256_hex(content)}, {"size", content.size()}};
    });
    test::publish_launch_build(world, {}, std::move(listed));
    test::publish_release(world.svc, "v7.0.0", {});
  }

  fs::path find_java() const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(game, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().filename() == "java" && it->path().parent_path().filename() == "bin") return it->path();
    }
    std::abort();
  }
};

std::optional<LaunchWorld>& world_slot() {
  static std::optional<LaunchWorld> slot;
  return slot;
}

LaunchWorld& launch_world() {
  if (!world_slot()) world_slot().emplace();
  return *world_slot();
}

std::optional<RoundTimes>& rounds_slot() {
  static std::optional<RoundTimes> slot;
  return slot;
}
std::string& load_before() {
  static std::string text;
  return text;
}

// One benchmark whose every iteration is a round: a warm launch, then the three reference tools.
void BM_WarmLaunchAgainstTools(benchmark::State& state) {
  LaunchWorld& w = launch_world();
  RoundTimes& rounds = rounds_slot().emplace();
  load_before() = load_average_text();
  for (auto _ : state) {
    const double launch = w.launch_once();
    state.SetIterationTime(launch);
    record_best("launch: start_game to launch.start", launch);
    state.PauseTiming();
    w.release_game();
    const double find = seconds_of([&] { shell("find " + quoted(w.game) + " -printf '%s %T@\\n' >/dev/null"); });
    const double java = seconds_of([&] { shell(quoted(w.java) + " -version 2>/dev/null"); });
    const double curl = seconds_of([&] { shell(w.curl); });
    record_best("ref: find -printf '%s %T@'", find);
    record_best("ref: bin/java -version", java);
    record_best("ref: curl index + .sig", curl);
    note_round(rounds, launch, find + java + curl);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WarmLaunchAgainstTools)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(env_number("LAUNCH_BENCH_ROUNDS", 10)));

void summary() {
  if (auto& rounds = rounds_slot()) print_rounds("launch", "tools", *rounds, load_before());
  if (auto& slot = world_slot()) {
    std::printf("\nstatuses after the click (ms; best launch, then the median over every launch; progress, status):\n");
    double previous = 0;
    for (const auto& [name, seconds] : slot->best_stages) {
      std::printf("  %8.2f  (+%7.2f)  median %8.2f  %s\n", seconds * 1e3, (seconds - previous) * 1e3,
                  median(slot->stage_runs[name]) * 1e3, name.c_str());
      previous = seconds;
    }
  }
  // The world's folders go before the program ends.
  world_slot().reset();
}

}  // namespace

int main(int argc, char** argv) { return run_benchmarks(argc, argv, summary); }
