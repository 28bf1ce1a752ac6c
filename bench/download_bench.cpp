// A sync's file downloads over TLS on loopback, 8 at a time, each verified by SHA-256, from two
// servers: Debian's nginx (HTTP/2 and HTTP/1.1, started and stopped here; the real floor) and the loopback
// service double (kept beside it; it answers small files slowly, so its figures say more about
// the double than about us).
//
//   ours:      `download_files` (digest while streaming) with a client made inside the timed
//              run, as curl starts cold too;
//   sync:      `sync_game_files` of a build index naming the same files into an empty game
//              folder (nginx only), followed, untimed, by a check that counts the files it had
//              to read again (goal: 0);
//   reference: the best a user could run with the tools: 8 curl processes (8 connections),
//              each hashing its own share with `openssl dgst -sha256` as soon as its transfers
//              end, so the digests run in parallel and beside the other transfers; once with one
//              transfer at a time in each (8 in flight, the limit a sync holds to), once with
//              `--parallel` in each (up to 64 in flight); and one curl with `--parallel-max 64`
//              followed by `xargs -P<cores> openssl dgst`. All compare every digest with the
//              expected one (goal: sync <= 1.0x); the 8 processes one at a time also over
//              HTTP/1.1, the protocol our download client keeps to;
//   floor:     the 8 curl processes alone, without the digests (the transfers' own floor, at 8
//              and at 64 in flight; goal: sync within 1.3x).
// Neither side writes the files out to disk (no `sync`, no flush): both leave them in the page
// cache. The paths run in interleaved rounds (every path once per round); each ratio is taken
// within a round, and its minimum and median over the rounds are printed with the load average.
// Every folder made here is removed when the program ends, a failing tool included.
//
//   bench_download_bench [--rounds N]   (5 by default; TARVELIN_BENCH_FILES /
//   TARVELIN_BENCH_FILE_BYTES change the build: 200 files of 256 KiB by default; 10000 and
//   107520 make the 10,000 x 105 KiB build. Above 2,000 files the service double is left out: it
//   holds every body in memory.)
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <algorithm>
#include <thread>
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
using bench::require;

std::size_t from_env(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : fallback;
}
const std::size_t kFiles = from_env("TARVELIN_BENCH_FILES", 200);
const std::size_t kFileBytes = from_env("TARVELIN_BENCH_FILE_BYTES", 256 * 1024);
const bool kWithDouble = kFiles <= 2000;
constexpr std::size_t kParallel = 8;
const std::string kCores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));

// What curl fetches from one server, split into `kParallel` shares (one curl process each)
// and whole (one process), and how its output is checked. Files are written below `folder`
// of the run's root.
struct CurlRun {
  std::string folder;
  std::vector<fs::path> share_configs, share_names;
  fs::path config, names, expected;  // every file; `expected` sorted by name

  // A build of fewer files than processes leaves the rest out.
  static std::size_t shares_used() { return std::min(kParallel, kFiles); }

  void open(const fs::path& home, const std::string& name) {
    folder = name;
    for (std::size_t i = 0; i < kParallel; ++i) {
      share_configs.push_back(home / cat(name, ".", i, ".cfg"));
      share_names.push_back(home / cat(name, ".", i, ".names"));
    }
    config = home / cat(name, ".cfg");
    names = home / cat(name, ".names");
    expected = home / cat(name, ".sums");
  }

  std::string curl(const test::ServiceWorld& w, std::size_t parallel_max, const fs::path& list,
                   bool http1 = false) const {
    std::string resolve;
    for (const auto& entry : w.svc.resolve_entries()) resolve += " --resolve " + entry;
    return cat("curl -sS --no-progress-meter --fail --create-dirs", http1 ? " --http1.1" : "",
               " --parallel --parallel-max ", parallel_max, " --cacert ", w.svc.ca_file().string(), resolve, " -K ",
               list.string());
  }

  // The 8 processes side by side, each with up to `in_flight` transfers at once; with
  // `check`, each hashes its share when its transfers end and the digests of all shares are
  // compared with the expected ones.
  std::string shares(const test::ServiceWorld& w, const fs::path& root, std::size_t in_flight, bool check,
                     bool http1 = false) const {
    std::string command = cat("cd ", root.string(), " || exit 1; pids=; ");
    for (std::size_t i = 0; i < shares_used(); ++i) {
      std::string one = curl(w, in_flight, share_configs[i], http1);
      if (check)
        one = cat("{ ", one, " && xargs -0 -n 512 openssl dgst -sha256 < ", share_names[i].string(), " > ",
                  folder, ".", i, ".out; }");
      command += cat(one, " & pids=\"$pids $!\"; ");
    }
    command += "ok=1; for p in $pids; do wait $p || ok=0; done; [ $ok = 1 ]";
    if (check) command += cat(" && cat ", folder, ".*.out | LC_ALL=C sort | cmp -s - ", expected.string());
    return command;
  }

  // One process with up to 64 transfers, then the digests on every core.
  std::string single(const test::ServiceWorld& w, const fs::path& root) const {
    // Each openssl writes a file of its own: side by side on one pipe their buffered lines
    // would interleave.
    return cat("cd ", root.string(), " && ", curl(w, 64, config), " && xargs -0 -n 512 -P", kCores,
               " sh -c 'openssl dgst -sha256 \"$@\" > \"$0.$$.out\"' ", folder, ".all < ", names.string(),
               " && cat ", folder, ".all.*.out | LC_ALL=C sort | cmp -s - ", expected.string());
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
    curl_double.open(home, "double");
    curl_nginx.open(home, "nginx");
    std::vector<std::ofstream> double_shares, nginx_shares, double_share_names, nginx_share_names;
    for (std::size_t i = 0; i < kParallel; ++i) {
      nginx_shares.emplace_back(curl_nginx.share_configs[i]);
      nginx_share_names.emplace_back(curl_nginx.share_names[i]);
      if (!kWithDouble) continue;
      double_shares.emplace_back(curl_double.share_configs[i]);
      double_share_names.emplace_back(curl_double.share_names[i]);
    }
    std::ofstream double_config(curl_double.config), nginx_config(curl_nginx.config);
    std::ofstream double_names(curl_double.names), nginx_names(curl_nginx.names);
    std::vector<std::string> double_sums, nginx_sums;
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string body(kFileBytes, static_cast<char>('a' + i % 26));
      body[i % kFileBytes] = '!';
      const std::string digest = digest::sha256_hex(body);
      const std::string key = cat("mods/m", i, ".jar");
      fs::create_directories((www / key).parent_path());
      std::ofstream(www / key, std::ios::binary) << body;
      nginx_files.push_back({key, nginx->url("/" + key), digest, kFileBytes});
      index.files[key] = {digest, kFileBytes};
      const std::string nginx_entry = cat("url = \"", nginx->url("/" + key), "\"\noutput = \"nginx/", key, "\"\n");
      nginx_config << nginx_entry;
      nginx_shares[i % kParallel] << nginx_entry;
      nginx_names << "nginx/" << key << '\0';
      nginx_share_names[i % kParallel] << "nginx/" << key << '\0';
      nginx_sums.push_back(cat("SHA2-256(nginx/", key, ")= ", digest, "\n"));
      if (!kWithDouble) continue;
      world.svc.on(hosts::download, "GET", "/" + key, test::Reply::bytes(body));
      // Ours goes through the launcher's own host table; curl gets the port and --resolve.
      double_files.push_back({key, world.svc.launcher_url(hosts::download, "/" + key), digest, kFileBytes});
      const std::string double_entry =
          cat("url = \"", world.svc.url(hosts::download, "/" + key), "\"\noutput = \"double/", key, "\"\n");
      double_config << double_entry;
      double_shares[i % kParallel] << double_entry;
      double_names << "double/" << key << '\0';
      double_share_names[i % kParallel] << "double/" << key << '\0';
      double_sums.push_back(cat("SHA2-256(double/", key, ")= ", digest, "\n"));
    }
    // In the order `sort` gives in the shell that compares them (byte order).
    auto write_sorted = [](const fs::path& path, std::vector<std::string> lines) {
      std::sort(lines.begin(), lines.end());
      std::ofstream out(path);
      for (const auto& line : lines) out << line;
    };
    write_sorted(curl_nginx.expected, std::move(nginx_sums));
    if (kWithDouble) write_sorted(curl_double.expected, std::move(double_sums));
  }
};

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void download_with_ours(const fs::path& game, const std::vector<minecraft::FileDownload>& files) {
  auto client = utils::build_download_client();
  require(client.has_value(), "no download client");
  auto progress = std::make_shared<minecraft::SyncProgress>(kFiles * kFileBytes);
  for (auto& r : minecraft::download_files(files, game, kParallel, progress, *client, 1))
    require(r.has_value(), r ? "" : r.error());
}

void run(std::size_t rounds) {
  World w;
  const fs::path root = w.world.home.root();
  const fs::path ours = root / "ours", synced = root / "synced";
  std::optional<std::uint64_t> rehashed;  // files the check after the last sync read again
  auto clear = [&](const CurlRun& run) {
    return [&root, &run] {
      remove_folder(root / run.folder);
      for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().starts_with(run.folder + ".") && entry.path().extension() == ".out")
          remove_folder(entry.path());
    };
  };
  std::vector<bench::RoundPath> paths = {
      {"nginx: ours (sync_game_files)",
       [&] {
         auto done = minecraft::sync_game_files(synced, w.index);
         require(done.has_value(), done ? "" : done.error());
       },
       [&] {
         if (fs::exists(synced)) {
           minecraft::SharedHashCache cache;
           cache.cache = minecraft::load_hash_cache(synced);
           minecraft::CheckCounters counters;
           auto plan = minecraft::verify_files(synced, w.index, cache, &counters);
           require(plan.to_download.empty(), "the sync left files to download");
           rehashed = counters.files_hashed.load();
         }
         remove_folder(synced);
       }},
      {"nginx: ours (download_files)", [&] { download_with_ours(ours, w.nginx_files); }, [&] { remove_folder(ours); }},
      {"nginx: 8 x curl (1 at a time) + openssl each",
       [&, command = w.curl_nginx.shares(w.world, root, 1, true)] { bench::shell(command); }, clear(w.curl_nginx)},
      {"nginx: 8 x curl --parallel + openssl each",
       [&, command = w.curl_nginx.shares(w.world, root, kParallel, true)] { bench::shell(command); },
       clear(w.curl_nginx)},
      {"nginx: curl --parallel-max 64 + xargs -P openssl",
       [&, command = w.curl_nginx.single(w.world, root)] { bench::shell(command); }, clear(w.curl_nginx)},
      {"nginx: 8 x curl (1 at a time) alone",
       [&, command = w.curl_nginx.shares(w.world, root, 1, false)] { bench::shell(command); }, clear(w.curl_nginx)},
      // Our download client keeps to HTTP/1.1; the same for curl, in case it suits curl too.
      {"nginx: 8 x curl --http1.1 (1 at a time) + openssl each",
       [&, command = w.curl_nginx.shares(w.world, root, 1, true, true)] { bench::shell(command); },
       clear(w.curl_nginx)},
      {"nginx: 8 x curl --http1.1 (1 at a time) alone",
       [&, command = w.curl_nginx.shares(w.world, root, 1, false, true)] { bench::shell(command); },
       clear(w.curl_nginx)},
      {"nginx: 8 x curl --parallel alone",
       [&, command = w.curl_nginx.shares(w.world, root, kParallel, false)] { bench::shell(command); },
       clear(w.curl_nginx)},
  };
  if (kWithDouble) {
    paths.push_back({"double: ours (download_files)", [&] { download_with_ours(ours, w.double_files); },
                     [&] { remove_folder(ours); }});
    paths.push_back({"double: 8 x curl --parallel + openssl each",
                     [&, command = w.curl_double.shares(w.world, root, kParallel, true)] { bench::shell(command); },
                     clear(w.curl_double)});
  }
  std::printf("%zu files of %zu bytes, %.0f MiB, %zu at a time, %zu rounds\n", kFiles, kFileBytes,
              static_cast<double>(kFiles * kFileBytes) / (1 << 20), kParallel, rounds);
  bench::run_rounds(rounds, paths);
  for (const auto& path : paths) path.before();  // the last round's output

  bench::print_min_median();
  std::printf("\nPer-round ratio, minimum / median (load at end: %s):\n", bench::load_text().c_str());
  // Each row: our path, the reference it is set against, the line's label.
  static constexpr std::array<std::array<const char*, 3>, 10> kRatios{{
      {"nginx: ours (sync_game_files)", "nginx: 8 x curl (1 at a time) + openssl each",
       "sync / (8 x curl, 8 in flight, + openssl each) (goal <= 1.0)"},
      {"nginx: ours (sync_game_files)", "nginx: 8 x curl --http1.1 (1 at a time) + openssl each",
       "sync / (8 x curl --http1.1, 8 in flight, + openssl each) (goal <= 1.0)"},
      {"nginx: ours (sync_game_files)", "nginx: 8 x curl --parallel + openssl each",
       "sync / (8 x curl, 64 in flight, + openssl each) (goal <= 1.0)"},
      {"nginx: ours (sync_game_files)", "nginx: curl --parallel-max 64 + xargs -P openssl",
       "sync / (curl x64 + xargs -P openssl) (goal <= 1.0)"},
      {"nginx: ours (sync_game_files)", "nginx: 8 x curl (1 at a time) alone",
       "sync / transfer floor, 8 connections, 8 in flight (goal <= 1.3)"},
      {"nginx: ours (sync_game_files)", "nginx: 8 x curl --http1.1 (1 at a time) alone",
       "sync / transfer floor, 8 HTTP/1.1 connections (goal <= 1.3)"},
      {"nginx: ours (sync_game_files)", "nginx: 8 x curl --parallel alone",
       "sync / transfer floor, 8 connections, 64 in flight (goal <= 1.3)"},
      {"nginx: ours (download_files)", "nginx: 8 x curl --parallel + openssl each",
       "downloads / (8 x curl + openssl each), nginx"},
      {"nginx: ours (download_files)", "nginx: 8 x curl --parallel alone",
       "downloads / transfer floor, nginx"},
      {"double: ours (download_files)", "double: 8 x curl --parallel + openssl each",
       "downloads / (8 x curl + openssl each), double"},
  }};
  for (const auto& [ours, reference, label] : kRatios) bench::print_round_ratio(ours, reference, label);
  if (rehashed)
    std::printf("  files the check after a sync read again: %llu (goal 0)\n",
                static_cast<unsigned long long>(*rehashed));
}

}  // namespace

// The world (nginx, the service double, the home with every tree) goes with `run`, also when a
// tool fails.
int main(int argc, char** argv) {
  return tarvelin::bench::run_compared([&] { run(tarvelin::bench::rounds_argument(argc, argv, 5)); });
}
