// Serving the embedded page, as the web view asks for it while the player waits for the
// window: the document (Brotli decode, fresh nonces, policy header) and the page script,
// against the `brotli` tool decoding the same compressed bytes, timed the same way. The page
// script and the tool run by turns in every round; every round's ratio, their minimum and
// median and the load average are printed at the end.
//
//   build/bench/bench/bench_page_serve (PAGE_SERVE_BENCH_ROUNDS, 20 by default)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "interleaved_rounds.hpp"
#include "main/assets.hpp"
#include "main/page_policy.hpp"

namespace {

using namespace tarvelin;

const std::string& policy() {
  static const std::string p = page::release_policy(page::default_policy_hosts());
  return p;
}

const assets::AssetEntry& largest_script() {
  const assets::AssetEntry* best = nullptr;
  for (const auto& e : assets::embedded_assets().entries) {
    if (e.path.ends_with(".js") && (!best || e.brotli.size() > best->brotli.size())) best = &e;
  }
  return *best;
}

void ServeDocument(benchmark::State& state) {
  for (auto _ : state) {
    auto answer = assets::serve_asset(assets::embedded_assets(), "/", policy());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(ServeDocument);

void ServePageScript(benchmark::State& state) {
  const std::string path(largest_script().path);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = assets::serve_asset(assets::embedded_assets(), path, policy());
    bytes = answer->body.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(ServePageScript);

// Each iteration is a round: the page script served, then the reference, `brotli -d` on the
// same compressed script with its output to /dev/null (its process start included, as for any
// tool run).
void ScriptAgainstBrotliToolRounds(benchmark::State& state) {
  bench::comparison().load_before = bench::load_average_text();
  const auto file = std::filesystem::temp_directory_path() / "tarvelin-bench-script.br";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(largest_script().brotli.data(), static_cast<std::streamsize>(largest_script().brotli.size()));
  }
  const std::string command = "brotli -d -c " + file.string() + " > /dev/null";
  const std::string path(largest_script().path);
  for (auto _ : state) {
    const double ours = bench::seconds_of([&] {
      auto answer = assets::serve_asset(assets::embedded_assets(), path, policy());
      benchmark::DoNotOptimize(answer);
    });
    bool ok = true;
    const double tool = bench::seconds_of([&] { ok = std::system(command.c_str()) == 0; });
    if (!ok) {
      state.SkipWithError("brotli failed");
      break;
    }
    state.SetIterationTime(ours);
    bench::note_round(bench::comparison().times, ours, tool);
  }
  std::filesystem::remove(file);
}
BENCHMARK(ScriptAgainstBrotliToolRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(static_cast<benchmark::IterationCount>(bench::env_rounds("PAGE_SERVE_BENCH_ROUNDS", 20)));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nthe page script served against brotli -d:");
  bench::print_rounds("ours", "brotli", bench::comparison().times, bench::comparison().load_before);
  return 0;
}
