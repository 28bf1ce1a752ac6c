// A first launch: a fresh home (HOME and the XDG folders new in every round, so no settings,
// no cached documents, no game folder, no Java runtime), then the live document as the page
// fetches it at start-up and `start_game` until the game has started. Debian's nginx on
// loopback plays the download host, the raw-content mirror and GitHub's API (TLS with the test
// CA's server certificate, HTTP/2): the signed index and the signed live document on both
// mirrors, the release record, the Java runtime archive, the game's libraries and a
// 10,000-file build. The telemetry hosts stay on the loopback service double. The gate and the anticheat
// keep their stand-ins (their own benchmarks measure them); the game is fake_java, released
// after each start. Each round begins with transport settings of its own (one "resolve" entry
// names the round), so the launcher's connection pools and TLS session cache start empty as
// in a process just started; the documents are signed with test keys and the server
// certificate comes from a test CA, both made at run time.
//
// Reference, in the same round, for the same work done with the tools: curl of every file
// (index and its signature, the live document and its signature, the release record, the Java
// archive, the libraries and the build), 8 processes side by side, each `--parallel` with up to
// 8 transfers in flight on its own connection; `bsdtar -xzf` of the Java archive; `openssl dgst
// -sha256` of every download, `xargs -P<cores>`. Their digests are then compared with the
// expected ones (untimed). Ours and the tools run by turns, the order changing every round; the
// summary gives every round's ratio of ours to the tools' sum with its minimum and median (goal:
// at most 1.0x), the load average, the tools' own times and each launch status's time after
// the start (best round, and the median), so a slow stage shows. Everything it wrote goes when
// it ends, also when a tool or the launch fails.
//
//   bench_cold_launch_bench
//   (COLD_BENCH_ROUNDS, 5 by default; COLD_BENCH_FILES, COLD_BENCH_MIB and COLD_BENCH_LIBRARIES
//   change the build: 10,000 files, 256 MiB, 60 libraries; COLD_BENCH_CURLS and
//   COLD_BENCH_CURL_PARALLEL the reference's processes and transfers in flight per process, 8 and 8;
//   COLD_BENCH_SYNC_PARALLEL, when set, the live document's "sync" "parallel": the downloads a
//   sync runs at once, 8 without it)
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_timing.hpp"
#include "bench_tree.hpp"
#include "interleaved_rounds.hpp"
#include "nginx_server.hpp"
#include "status_clock.hpp"
#include "core/build_settings.hpp"
#include "core/digest.hpp"
#include "core/http.hpp"
#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "launcher/config_live.hpp"
#include "launcher/live_cache.hpp"
#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "minecraft/jvm_options.hpp"
#include "minecraft/vanilla_libraries.hpp"
#include "support/java_archive.hpp"
#include "support/launch_build.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"

namespace {

namespace fs = std::filesystem;
namespace hosts = tarvelin::test::hosts;
using namespace tarvelin;
using namespace tarvelin::bench;
using nlohmann::ordered_json;

std::size_t file_count() { return env_number("COLD_BENCH_FILES", 10000); }
std::size_t total_bytes() { return env_number("COLD_BENCH_MIB", 256) << 20; }
std::size_t library_count() { return env_number("COLD_BENCH_LIBRARIES", 60); }
std::size_t curl_processes() { return std::max<std::size_t>(1, env_number("COLD_BENCH_CURLS", 8)); }
std::size_t curl_in_flight() { return std::max<std::size_t>(1, env_number("COLD_BENCH_CURL_PARALLEL", 8)); }
const std::string kCores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));

// The hosts nginx plays (one folder serves them all): the download host, the raw-content
// mirror and GitHub's API. The rest stay on the service double.
std::vector<std::string_view> nginx_hosts() { return {hosts::download, hosts::github_raw, hosts::github_api}; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out.flush()), "cannot write " + path.string());
}

// What the reference tools fetch and check: one curl config per process, every downloaded
// file's name (NUL-separated, for xargs) and the digests openssl must print, sorted.
struct ToolInputs {
  std::vector<fs::path> configs;
  std::vector<std::ofstream> config_out;
  fs::path names, expected;
  std::vector<std::string> sums;
  std::ofstream names_out;
  std::size_t next = 0;

  void open(const fs::path& folder) {
    for (std::size_t i = 0; i < curl_processes(); ++i) {
      configs.push_back(folder / cat("curl.", i, ".cfg"));
      config_out.emplace_back(configs.back());
    }
    names = folder / "names";
    expected = folder / "expected.sums";
    names_out.open(names, std::ios::binary);
  }
  // `url_path` as the address's path ("/pack/mods/..."); the file lands at the same path
  // below the tools' folder.
  void add(const std::string& host, const std::string& url_path, std::string_view content) {
    const std::string local = url_path.substr(1);
    config_out[next++ % config_out.size()] << "url = \"https://" << host << url_path << "\"\noutput = \"" << local
                                            << "\"\n";
    names_out << local << '\0';
    sums.push_back(cat("SHA2-256(", local, ")= ", digest::sha256_hex(content), "\n"));
  }
  void close() {
    for (auto& out : config_out) require(static_cast<bool>(out.flush()), "cannot write a curl config");
    config_out.clear();
    names_out.close();
    std::sort(sums.begin(), sums.end());
    std::ofstream out(expected, std::ios::binary);
    for (const auto& line : sums) out << line;
    sums.clear();
  }
};

// The runtime archive: the usual test runtime (bin/java is fake_java) with what makes a real
// one weigh about 50 MB packed: a modules file that packs to about half, shared libraries of
// random bytes and many small licence texts.
std::string runtime_archive(const fs::path& scratch) {
  std::vector<test::ArchiveEntry> entries = test::runtime_entries();
  const std::string top = "jdk-21.0.11+10-jre/";
  std::mt19937_64 random(21);
  std::string modules(72u << 20, '\0');
  for (std::size_t i = 0; i + 16 <= modules.size(); i += 16) {
    auto v = random();
    for (int k = 0; k < 16; ++k, v >>= 4) modules[i + k] = static_cast<char>('a' + (v & 15));
  }
  entries.push_back({top + "lib/modules", test::ArchiveEntry::Kind::file, std::move(modules)});
  for (int i = 0; i < 40; ++i) {
    std::string bytes(300u << 10, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    entries.push_back({cat(top, "lib/lib", i, ".so"), test::ArchiveEntry::Kind::file, std::move(bytes), {}, 0755});
  }
  for (int i = 0; i < 60; ++i) entries.push_back({cat(top, "legal/java.", i), test::ArchiveEntry::Kind::folder, {}, {}, 0755});
  for (int i = 0; i < 600; ++i) {
    std::string text;
    while (text.size() < 6000) text += cat("Licensed under the terms of the GNU General Public License, version 2. ", random() % 1000, "\n");
    entries.push_back({cat(top, "legal/java.", i % 60, "/NOTICE", i), test::ArchiveEntry::Kind::file, std::move(text)});
  }
  const fs::path archive = scratch / "jre.tar.gz";
  test::write_archive(archive, test::ArchiveFormat::tar_gz, entries);
  std::ifstream in(archive, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(archive);
  require(!bytes.empty(), "the runtime archive was not written");
  return bytes;
}

class ColdWorld {
 public:
  ColdWorld() {
    set_shell_port(events);
    exit_telemetry() = [](const std::string&, const fs::path&, int, bool) {};
    nginx.emplace(www, world.svc.folder() / "server.pem", world.svc.folder() / "server.key");
    tools_inputs.open(world.home.root());
    publish();
    tools_inputs.close();
  }
  ~ColdWorld() {
    // A game still up (a launch that failed half-way) ends before its folder goes.
    std::ofstream(release).put('x');
    if (const std::uint32_t pid = GAME_PID.load()) test::wait_until([pid] { return test::process_reaped(pid); });
    round_home.reset();
    set_shell_port(nullptr);
  }

  // One first launch in a fresh home; answers the seconds from the start to the game started.
  double ours(std::size_t round) {
    fresh_process(round);
    round_home.emplace();
    UserConfig config = load_user_config();
    config.username = "Steve";
    config.game_dir = round_home->root() / "game";
    config.memory_mb = 4096;
    config.memory_manual = true;
    require(static_cast<bool>(save_user_config(config)), "cannot save the user settings");
    fs::remove(release);
    events->restart();

    const auto start = std::chrono::steady_clock::now();
    (void)fetch_remote_config();
    events->mark("-- live document fetched");
    auto launched = start_game();
    events->mark("-- start_game returned (game started)");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!launched) throw BenchFailure("launch failed: " + launched.error());
    require(load_cached_live().has_value(), "the live document was not taken");
    require(load_remote_config().server_host == "mc.tarvelin.test", "the live document's settings were not applied");
    require(GAME_PID.load() != 0, "the launch reported success without a game");

    std::vector<std::pair<std::string, double>> stages;
    for (const auto& [name, at] : events->seen()) {
      const double after = std::chrono::duration<double>(at - start).count();
      stages.emplace_back(name, after);
      stage_runs[name].push_back(after);
    }
    if (best_stages.empty() || seconds < best_total) {
      best_total = seconds;
      best_stages = std::move(stages);
    }
    release_game();
    round_home.reset();
    return seconds;
  }

  // The tools doing the same work; answers their times (curl, bsdtar, openssl).
  std::array<double, 3> tools() {
    const fs::path root = world.home.root() / "tools";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root / "jre");
    std::string curl = cat("cd ", quoted(root), " || exit 1; pids=; ");
    for (const auto& config : tools_inputs.configs) {
      curl += cat("curl -sS --no-progress-meter --fail --create-dirs --parallel --parallel-max ", curl_in_flight(),
                  " --cacert ", quoted(world.svc.ca_file()));
      for (const auto& host : nginx_hosts()) curl += cat(" --connect-to ", host, ":443:127.0.0.1:", nginx->port());
      curl += cat(" -K ", quoted(config), " & pids=\"$pids $!\"; ");
    }
    curl += "ok=1; for p in $pids; do wait $p || ok=0; done; [ $ok = 1 ]";
    const std::string bsdtar =
        cat("bsdtar -xzf ", quoted(root / "pack" / test::kLaunchJavaFile), " -C ", quoted(root / "jre"));
    // Each openssl writes a file of its own: side by side on one pipe their lines would mix.
    const std::string openssl = cat("cd ", quoted(root), " && xargs -0 -n 512 -P", kCores,
                                    " sh -c 'openssl dgst -sha256 \"$@\" > \"$0.$$.out\"' sums < ",
                                    quoted(tools_inputs.names));
    std::array<double, 3> times{};
    times[0] = seconds_of([&] { shell(curl); });
    times[1] = seconds_of([&] { shell(bsdtar); });
    times[2] = seconds_of([&] { shell(openssl); });
    shell(cat("cd ", quoted(root), " && cat sums.*.out | LC_ALL=C sort | cmp -s - ", quoted(tools_inputs.expected)));
    fs::remove_all(root, ec);
    return times;
  }

  test::ServiceWorld world;
  test::LaunchState state;
  std::shared_ptr<StatusClock> events = std::make_shared<StatusClock>(/*by_stage=*/true);
  ScopedClock quick{std::make_shared<test::QuickClock>()};
  fs::path www = world.home.root() / "www";
  fs::path release = world.home.root() / "release-the-game";
  test::ScopedEnv until{"FAKE_JAVA_GAME_UNTIL", release.string()};
  test::ScopedEnv ipv4{std::string(minecraft::kJvmIpv4Variable), "dual"};
  std::optional<NginxServer> nginx;
  ToolInputs tools_inputs;
  std::optional<test::TempHome> round_home;
  std::size_t games = 0;
  std::uint64_t served_bytes = 0;
  double best_total = 0;
  std::vector<std::pair<std::string, double>> best_stages;
  std::map<std::string, std::vector<double>> stage_runs;  // seconds after the start, every launch

 private:
  // What a process just started has: no pooled connection, no TLS session, no parsed trust
  // store, no live document in memory. The round's own "resolve" entry makes the transport
  // settings differ from the last round's, so the pools and the session cache are made anew.
  void fresh_process(std::size_t round) {
    http::release_idle_caches();
    reset_live_memo_for_test();
    world.write_settings([&](ordered_json& doc) {
      for (auto& entry : doc["connect_to"]) {
        const std::string text = entry.get<std::string>();
        for (const auto& host : nginx_hosts())
          if (text.starts_with(cat(host, ":443:"))) entry = cat(host, ":443:127.0.0.1:", nginx->port());
      }
      doc["resolve"].push_back(cat("cold-round-", round, ".", hosts::download, ":443:127.0.0.1"));
    });
  }

  void release_game() {
    const std::uint32_t pid = GAME_PID.load();
    ++games;
    std::ofstream(release).put('x');
    require(test::wait_until([&] { return events->texts("game-closed").size() == games && test::process_reaped(pid); },
                             std::chrono::minutes(1)),
            "the game's exit was not followed");
  }

  // A file nginx serves at `url_path` on `host`'s folder (both hosts share one root), also
  // fetched by the tools.
  void serve(const std::string& url_path, std::string_view content, bool fetched_by_tools = true) {
    write_bytes(www / url_path.substr(1), content);
    served_bytes += content.size();
    if (fetched_by_tools) tools_inputs.add(std::string(hosts::download), url_path, content);
  }

  void serve_signed(const std::string& path, const std::string& document) {
    const std::string signature = test::detached_signature(world.keys.content(), document);
    const BuildSettings& s = build_settings();
    const std::string raw = cat("/", s.github_owner, "/", s.github_repo, "/main");
    serve(path, document);
    serve(path + ".sig", signature);
    serve(raw + path, document, false);
    serve(raw + path + ".sig", signature, false);
  }

  void publish() {
    ordered_json listed = ordered_json::object();
    // The Java archive first: the first curl process starts on it at once.
    const std::string java_archive = runtime_archive(world.home.root());
    serve(std::string("/pack/") + test::kLaunchJavaFile, java_archive);

    ordered_json libraries = ordered_json::array();
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < library_count(); ++i) {
      const std::string path = cat("org/example/lib", i, "/1.0/lib", i, "-1.0.jar");
      std::string body(64u * 1024 + random() % (384u * 1024), '\0');
      for (auto& c : body) c = static_cast<char>(random());
      serve("/lib/" + path, body);
      libraries.push_back({{"name", cat("org.example:lib", i, ":1.0")},
                           {"downloads",
                            {{"artifact",
                              {{"path", path},
                               {"url", cat("https://", hosts::download, "/lib/", path)},
                               {"sha1", digest::sha1_hex(body)},
                               {"size", body.size()}}}}}});
    }
    const std::string boot = "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar";
    const ordered_json vanilla = {
        {"id", "1.21.1"},
        {"assetIndex", {{"id", "17"}}},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"libraries", libraries},
        {"arguments",
         {{"game", {"--username", "${auth_player_name}", "--gameDir", "${game_directory}", "--assetIndex", "${assets_index_name}"}},
          {"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}}}}};
    const ordered_json neoforge = {
        {"id", "neoforge-21.1.77"},
        {"inheritsFrom", "1.21.1"},
        {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
        {"libraries", {{{"name", "cpw.mods:bootstraplauncher:2.0.2"}, {"downloads", {{"artifact", {{"path", boot}}}}}}}},
        {"arguments",
         {{"game", {"--launchTarget", "forgeclient"}},
          {"jvm", {"-p", "${library_directory}/" + boot, "--add-modules", "ALL-MODULE-PATH"}}}}};
    std::map<std::string, std::string> version_files = {
        {std::string(minecraft::kVanillaManifest), vanilla.dump()},
        {"versions/neoforge-21.1.77/neoforge-21.1.77.json", neoforge.dump()},
        {"versions/1.21.1/1.21.1.jar", std::string(2u << 20, 'c')},
        {"libraries/" + boot, "the bootstrap launcher"}};
    for (const auto& [key, body] : version_files) {
      serve("/pack/" + key, body);
      listed[key] = {{"sha256", digest::sha256_hex(body)}, {"size", body.size()}};
    }
    const fs::path pack = www / "pack";
    write_bench_tree(pack, file_count(), total_bytes(), 5, [&](const std::string& key, std::string_view content) {
      listed[key] = {{"sha256", digest::sha256_hex(content)}, {"size", content.size()}};
      served_bytes += content.size();
      tools_inputs.add(std::string(hosts::download), "/pack/" + key, content);
    });

    const ordered_json index = {
        {"schema", 3},
        {"base_url", cat("https://", hosts::download, "/pack/")},
        {"managed_dirs", {"mods", "config"}},
        {"files", listed},
        {"java",
         {{"version", "21.0.11"},
          {"release", "jdk-21.0.11+10"},
          {"linux",
           {{"file", test::kLaunchJavaFile}, {"size", java_archive.size()}, {"sha256", digest::sha256_hex(java_archive)}}}}}};
    serve_signed(test::kLaunchIndexPath, index.dump());
    ordered_json live = {
        {"revision", 1},
        {"settings",
         {{"server_host", "mc.tarvelin.test"}, {"server_port", 25565}, {"link_discord", "https://discord.tarvelin.test/invite"}}}};
    if (std::getenv("COLD_BENCH_SYNC_PARALLEL")) live["sync"] = {{"parallel", env_number("COLD_BENCH_SYNC_PARALLEL", 8)}};
    serve_signed("/live.json", live.dump());
    // The release record as GitHub's API answers it (read first), and on both mirrors.
    const std::string record = test::publish_release(world.svc, "v7.0.0", {});
    const BuildSettings& s = build_settings();
    const std::string repo = cat(s.github_owner, "/", s.github_repo);
    serve(cat("/repos/", repo, "/releases/latest"), record);
    serve("/latest.json", record, false);
    serve(cat("/", repo, "/main/latest.json"), record, false);
  }
};

void run(std::size_t rounds) {
  ColdWorld w;
  std::printf("cold launch: %zu build files (%.0f MiB) + %zu libraries + the Java archive, %.0f MiB served by nginx; "
              "reference: %zu curl processes x %zu in flight, bsdtar, openssl on %s cores; %zu rounds\n",
              file_count(), static_cast<double>(total_bytes()) / (1 << 20), library_count(),
              static_cast<double>(w.served_bytes) / (1 << 20), curl_processes(), curl_in_flight(), kCores.c_str(), rounds);
  RoundTimes times;
  const std::string load_before = load_average_text();
  for (std::size_t round = 0; round < rounds; ++round) {
    double launch = 0;
    std::array<double, 3> tools{};
    double launch_cpu = 0, tools_cpu = 0;
    auto run_ours = [&] {
      const double before = cpu_seconds();
      launch = w.ours(round);
      launch_cpu = cpu_seconds() - before;
    };
    auto run_tools = [&] {
      const double before = cpu_seconds();
      tools = w.tools();
      tools_cpu = cpu_seconds() - before;
    };
    if (round % 2 == 0) {
      run_ours();
      run_tools();
    } else {
      run_tools();
      run_ours();
    }
    cpu_times()["ours: live document + start_game to the game started"].push_back(launch_cpu);
    cpu_times()["ref: sum of the three"].push_back(tools_cpu);
    record_best("ours: live document + start_game to the game started", launch);
    record_best("ref: curl of every file", tools[0]);
    record_best("ref: bsdtar -xzf of the Java archive", tools[1]);
    record_best("ref: openssl dgst -sha256 of every download", tools[2]);
    record_best("ref: sum of the three", tools[0] + tools[1] + tools[2]);
    note_round(times, launch, tools[0] + tools[1] + tools[2]);
    std::printf("  round %zu of %zu: ours %.1f ms, tools %.1f ms (load %s)\n", round + 1, rounds, launch * 1e3,
                (tools[0] + tools[1] + tools[2]) * 1e3, load_text().c_str());
    std::fflush(stdout);
  }
  print_rounds("ours", "tools", times, load_before);
  print_min_median();
  std::printf("\nstages after the start (ms; best round, then the median over every round; progress, status;\n"
              "the sync's downloads start right after the comparison, its first download status comes 201 ms later):\n");
  double previous = 0;
  for (const auto& [name, seconds] : w.best_stages) {
    std::printf("  %8.1f  (+%7.1f)  median %8.1f  %s\n", seconds * 1e3, (seconds - previous) * 1e3,
                median(w.stage_runs[name]) * 1e3, name.c_str());
    previous = seconds;
  }
}

}  // namespace

// The world (nginx, the service double, every home and tree) goes with `run`, also when a tool
// or the launch fails.
int main() { return run_compared([] { run(env_rounds("COLD_BENCH_ROUNDS", 5)); }); }
