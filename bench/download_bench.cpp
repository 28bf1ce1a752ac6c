// A sync's file downloads: 200 files of 256 KiB from the loopback service double over TLS,
// 8 at a time, each verified by SHA-256. Ours (`download_files`: digest while streaming,
// one shared client) against `curl --parallel --parallel-max 8` followed by `sha256sum -c`.
// Run by hand: build/bench/bench/bench_download_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/strings.hpp"
#include "minecraft/download.hpp"
#include "support/settings_file.hpp"
#include "utils/http_clients.hpp"

namespace {

using namespace tarvelin;
namespace fs = std::filesystem;
namespace hosts = test::hosts;

// The build's size: 200 files of 256 KiB unless TARVELIN_BENCH_FILES / TARVELIN_BENCH_FILE_BYTES
// say otherwise (10000 and 107374 make a 1 GiB build of 10,000 files).
std::size_t from_env(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}
const std::size_t kFiles = from_env("TARVELIN_BENCH_FILES", 200);
const std::size_t kFileBytes = from_env("TARVELIN_BENCH_FILE_BYTES", 256 * 1024);
constexpr std::size_t kParallel = 8;

struct World {
  test::ServiceWorld world;
  std::vector<minecraft::FileDownload> files;
  fs::path curl_config = world.home.root() / "curl.cfg";
  fs::path sums = world.home.root() / "sums.txt";
  World() {
    // A release build refuses a settings file that changes its keys; downloads need only
    // the host table and the test CA.
    world.write_settings([](nlohmann::ordered_json& doc) {
      for (const char* pinned : {"launcher_access_token", "content_keys", "release_keys", "whitelist_keys",
                                 "telemetry_public_key", "builtin_jre_archive", "builtin_jre_sha256"})
        doc.erase(pinned);
    });
    std::ofstream config(curl_config), list(sums);
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string body(kFileBytes, static_cast<char>('a' + i % 26));
      body[i % kFileBytes] = '!';
      digest::Hasher h(digest::Algorithm::Sha256);
      h.update(body);
      std::string key = cat("mods/m", i, ".jar");
      world.svc.on(hosts::download, "GET", "/" + key, test::Reply::bytes(body));
      // Ours goes through the launcher's own host table; curl gets the port and --resolve.
      files.push_back({key, world.svc.launcher_url(hosts::download, "/" + key), h.finish_hex(), kFileBytes});
      config << "url = \"" << world.svc.url(hosts::download, "/" + key) << "\"\noutput = \"curl/" << key << "\"\n";
      list << files.back().sha256 << "  curl/" << key << "\n";
    }
  }
};

World& world() {
  static auto* w = new World();
  return *w;
}

void BM_Ours_Download200Files(benchmark::State& state) {
  auto& w = world();
  auto client = utils::build_download_client();
  if (!client) return state.SkipWithError(client.error().c_str());
  const auto game = w.world.home.root() / "ours";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(game);
    state.ResumeTiming();
    auto progress = std::make_shared<minecraft::SyncProgress>(kFiles * kFileBytes);
    for (auto& r : minecraft::download_files(w.files, game, kParallel, progress, *client, 1))
      if (!r) return state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

void BM_CurlParallel_Sha256sum_200Files(benchmark::State& state) {
  auto& w = world();
  const auto root = w.world.home.root();
  std::string resolve;
  for (const auto& entry : w.world.svc.resolve_entries()) resolve += " --resolve " + entry;
  const std::string command =
      cat("cd ", root.string(), " && curl -sS --no-progress-meter --fail --create-dirs --parallel --parallel-max ", kParallel,
          " --cacert ", w.world.svc.ca_file().string(), resolve, " -K ", w.curl_config.string(),
          " && sha256sum --quiet -c ", w.sums.string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root / "curl");
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl or sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

}  // namespace

BENCHMARK(BM_Ours_Download200Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CurlParallel_Sha256sum_200Files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_MAIN();
