// Serving the embedded page, as the web view asks for it while the player waits for the
// window: the document (Brotli decode, fresh nonces, policy header) and the page script,
// against the `brotli` tool decoding the same compressed bytes, timed the same way.
//
//   build/bench/bench/bench_page_serve
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

// The reference: `brotli -d` on the same compressed script, output to /dev/null (its process
// start included, as for any tool run).
void BrotliToolDecodesPageScript(benchmark::State& state) {
  const auto file = std::filesystem::temp_directory_path() / "tarvelin-bench-script.br";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(largest_script().brotli.data(), static_cast<std::streamsize>(largest_script().brotli.size()));
  }
  const std::string command = "brotli -d -c " + file.string() + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("brotli failed");
      break;
    }
  }
  std::filesystem::remove(file);
}
BENCHMARK(BrotliToolDecodesPageScript)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
