// A sync's file downloads over TLS on loopback, 8 at a time, each verified by SHA-256, from two
// servers: Debian's nginx (HTTP/2, started and stopped here; the real floor) and the loopback
// service double (kept beside it; it answers small files slowly, so its figures say more about
// the double than about us).
//
//   ours:      `download_files` (digest while streaming) with a client made inside the timed
//              run, as curl starts cold too;
//   sync:      `sync_game_files` of a build index naming the same files into an empty game
//              folder (nginx only), followed, untimed, by a check that counts the files it had
//              to read again (goal: 0);
//   reference: `curl --parallel --parallel-max 8` followed by `openssl dgst -sha256` of the
//              same files, compared with the expected digests (goal: sync <= 1.0x its time);
//              the same curl alone, without the digests, is timed beside it (the transfers'
//              own per-file floor).
//
// Times are wall clock, best of the runs; a summary with the ratios is printed at the end. Every
// folder made here is removed when the program ends.
//
//   bench_download_bench   (TARVELIN_BENCH_FILES / TARVELIN_BENCH_FILE_BYTES change the build:
//   200 files of 256 KiB by default; 10000 and 107520 make the 10,000 × 105 KiB build. Above
//   2,000 files the service double is left out: it holds every body in memory.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_timing.hpp"
#include "core/digest.hpp"
#include "core/strings.hpp"
#include "minecraft/download.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/index.hpp"
#include "minecraft/sync.hpp"
#include "minecraft/sync_plan.hpp"
#include "nginx_server.hpp"
#include "release_settings.hpp"
#include "support/settings_file.hpp"
#include "utils/http_clients.hpp"

namespace {

using namespace tarvelin;
namespace fs = std::filesystem;
namespace hosts = test::hosts;

std::size_t from_env(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}
const std::size_t kFiles = from_env("TARVELIN_BENCH_FILES", 200);
const std::size_t kFileBytes = from_env("TARVELIN_BENCH_FILE_BYTES", 256 * 1024);
const bool kWithDouble = kFiles <= 2000;
constexpr std::size_t kParallel = 8;

// What curl fetches from one server and how its output is checked.
struct CurlRun {
  fs::path config, names, expected;
  // With `check`, the fetched files are hashed and compared afterwards; without, the download
  // alone is timed (the per-file floor of the transfers themselves).
  std::string command(const test::ServiceWorld& w, const fs::path& root, bool check = true) const {
    std::string resolve;
    for (const auto& entry : w.svc.resolve_entries()) resolve += " --resolve " + entry;
    std::string fetch = cat("cd ", root.string(), " && curl -sS --no-progress-meter --fail --create-dirs --parallel --parallel-max ",
                            kParallel, " --cacert ", w.svc.ca_file().string(), resolve, " -K ", config.string());
    if (!check) return fetch;
    return cat(fetch, " && xargs -0 -n 512 openssl dgst -sha256 < ", names.string(), " | cmp -s - ", expected.string());
  }
};

struct World {
  test::ServiceWorld world;
  fs::path www = world.home.root() / "www";
  std::optional<bench::NginxServer> nginx;
  std::vector<minecraft::FileDownload> double_files, nginx_files;
  minecraft::IndexV3 index;
  CurlRun curl_double, curl_nginx;

  World() {
    bench::write_release_settings(world);
    const fs::path home = world.home.root();
    nginx.emplace(www, world.svc.folder() / "server.pem", world.svc.folder() / "server.key");
    index.base_url = nginx->url("/");
    index.managed_dirs = {"mods"};
    curl_double = {home / "double.cfg", home / "double.names", home / "double.sums"};
    curl_nginx = {home / "nginx.cfg", home / "nginx.names", home / "nginx.sums"};
    std::ofstream double_config(curl_double.config), nginx_config(curl_nginx.config);
    std::ofstream double_names(curl_double.names), nginx_names(curl_nginx.names);
    std::ofstream double_sums(curl_double.expected), nginx_sums(curl_nginx.expected);
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string body(kFileBytes, static_cast<char>('a' + i % 26));
      body[i % kFileBytes] = '!';
      const std::string digest = digest::sha256_hex(body);
      const std::string key = cat("mods/m", i, ".jar");
      fs::create_directories((www / key).parent_path());
      std::ofstream(www / key, std::ios::binary) << body;
      nginx_files.push_back({key, nginx->url("/" + key), digest, kFileBytes});
      index.files[key] = {digest, kFileBytes};
      nginx_config << "url = \"" << nginx->url("/" + key) << "\"\noutput = \"nginx/" << key << "\"\n";
      nginx_names << "nginx/" << key << '\0';
      nginx_sums << "SHA2-256(nginx/" << key << ")= " << digest << "\n";
      if (!kWithDouble) continue;
      world.svc.on(hosts::download, "GET", "/" + key, test::Reply::bytes(body));
      // Ours goes through the launcher's own host table; curl gets the port and --resolve.
      double_files.push_back({key, world.svc.launcher_url(hosts::download, "/" + key), digest, kFileBytes});
      double_config << "url = \"" << world.svc.url(hosts::download, "/" + key) << "\"\noutput = \"double/" << key
                    << "\"\n";
      double_names << "double/" << key << '\0';
      double_sums << "SHA2-256(double/" << key << ")= " << digest << "\n";
    }
  }
};

std::unique_ptr<World>& world_slot() {
  static std::unique_ptr<World> w;
  return w;
}

World& world() {
  auto& w = world_slot();
  if (!w) w = std::make_unique<World>();
  return *w;
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void download_with_ours(benchmark::State& state, const std::string& name,
                        const std::vector<minecraft::FileDownload>& files) {
  const auto game = world().world.home.root() / "ours";
  bench::timed_after(state, name, [&] { remove_folder(game); }, [&] {
    auto client = utils::build_download_client();
    if (!client) std::abort();
    auto progress = std::make_shared<minecraft::SyncProgress>(kFiles * kFileBytes);
    for (auto& r : minecraft::download_files(files, game, kParallel, progress, *client, 1))
      if (!r) std::abort();
  });
  remove_folder(game);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

void download_with_curl(benchmark::State& state, const std::string& name, const CurlRun& run, const char* folder,
                        bool check = true) {
  auto& w = world();
  const auto root = w.world.home.root();
  const std::string command = run.command(w.world, root, check);
  bench::timed_after(state, name, [&] { remove_folder(root / folder); }, [&] { bench::shell(command); });
  remove_folder(root / folder);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

// Files the check after the last sync had to read again.
std::optional<std::uint64_t>& rehashed_after_sync() {
  static std::optional<std::uint64_t> count;
  return count;
}

void BM_Ours_Nginx(benchmark::State& state) { download_with_ours(state, "nginx: ours (download_files)", world().nginx_files); }

void BM_OursSync_Nginx(benchmark::State& state) {
  auto& w = world();
  const auto game = w.world.home.root() / "synced";
  bench::timed_after(state, "nginx: ours (sync_game_files)", [&] { remove_folder(game); }, [&] {
    if (!minecraft::sync_game_files(game, w.index)) std::abort();
  });
  minecraft::SharedHashCache cache;
  cache.cache = minecraft::load_hash_cache(game);
  minecraft::CheckCounters counters;
  auto plan = minecraft::verify_files(game, w.index, cache, &counters);
  if (!plan.to_download.empty()) std::abort();
  rehashed_after_sync() = counters.files_hashed.load();
  remove_folder(game);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}

void BM_Curl_Nginx(benchmark::State& state) {
  download_with_curl(state, "nginx: curl --parallel + openssl dgst", world().curl_nginx, "nginx");
}

void BM_CurlAlone_Nginx(benchmark::State& state) {
  download_with_curl(state, "nginx: curl --parallel alone", world().curl_nginx, "nginx", false);
}

void BM_Ours_Double(benchmark::State& state) {
  if (!kWithDouble) return state.SkipWithError("more than 2,000 files: the double is left out");
  download_with_ours(state, "double: ours (download_files)", world().double_files);
}

void BM_Curl_Double(benchmark::State& state) {
  if (!kWithDouble) return state.SkipWithError("more than 2,000 files: the double is left out");
  download_with_curl(state, "double: curl --parallel + openssl dgst", world().curl_double, "double");
}

BENCHMARK(BM_Ours_Nginx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OursSync_Nginx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Curl_Nginx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurlAlone_Nginx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Ours_Double)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Curl_Double)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void print_summary() {
  const auto& best = bench::best_seconds();
  const double mib = static_cast<double>(kFiles * kFileBytes) / (1 << 20);
  std::printf("\nBest wall time per path (%zu files of %zu bytes, %.0f MiB, %zu at a time):\n", kFiles, kFileBytes, mib,
              kParallel);
  for (const auto& [name, seconds] : best)
    std::printf("  %-40s %9.1f ms  %7.3f ms/file\n", name.c_str(), seconds * 1e3, seconds * 1e3 / kFiles);
  auto ratio = [&](const char* ours, const char* tool, const char* what) {
    auto a = best.find(ours), b = best.find(tool);
    if (a != best.end() && b != best.end()) std::printf("  %s: %.2fx\n", what, a->second / b->second);
  };
  ratio("nginx: ours (sync_game_files)", "nginx: curl --parallel + openssl dgst", "sync / (curl + openssl) (goal <= 1.0)");
  ratio("nginx: ours (download_files)", "nginx: curl --parallel + openssl dgst", "downloads / (curl + openssl), nginx");
  ratio("nginx: ours (download_files)", "nginx: curl --parallel alone", "downloads / curl alone (no digest), nginx");
  ratio("double: ours (download_files)", "double: curl --parallel + openssl dgst", "downloads / (curl + openssl), double");
  if (rehashed_after_sync())
    std::printf("  files the check after a sync read again: %llu (goal 0)\n",
                static_cast<unsigned long long>(*rehashed_after_sync()));
}

}  // namespace

int main(int argc, char** argv) {
  int code = tarvelin::bench::run_benchmarks(argc, argv, print_summary);
  world_slot().reset();  // stops nginx and the double, removes their folders and the home
  return code;
}
