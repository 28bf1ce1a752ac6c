// Start-up time and the memory floor of the launcher's window, against a bare GTK + WebKitGTK
// window (bench_bare_window) in the same run.
//
// Each round starts the bare window, then the launcher (its services are the loopback double,
// its HOME a fresh folder), each on $DISPLAY: run it under `xvfb-run -a`. For each it takes
//   - the time from process start to the first page call answered, as the process logs it
//     ("first script message answered after N ms" / "first page call answered: … after N ms");
//   - after --idle seconds at rest: RSS and PSS (smaps_rollup) of the UI process and of its
//     web process, and the UI process's thread count.
// Then prints every round, the minimum and median of each figure, the launcher / bare ratios,
// and the load average. With --dump FOLDER it also keeps, per round and window, the UI and web
// processes' smaps, status and thread names (and the launcher's log) for a closer look.
//
// --launcher PATH measures another build of the launcher (an older one, to compare) in its place.
//
//   xvfb-run -a build/bench/bench/bench_startup [--rounds 3] [--idle 10] [--dump FOLDER] [--launcher PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "window_figures.hpp"
#include "support/paths.hpp"
#include "support/real_window.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace tarvelin;
using bench::median;
using bench::minimum;
using bench::number_after;
using namespace std::chrono_literals;

namespace {

struct Figures {
  double start_ms = 0;
  double ui_rss_mb = 0, ui_pss_mb = 0;
  double web_rss_mb = 0, web_pss_mb = 0;
  double ui_threads = 0;
};

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// "Name:   1234 kB" of a /proc status-like text, in MB.
double figure_mb(const std::string& text, const std::string& name) {
  auto at = text.find("\n" + name + ":");
  if (text.rfind(name + ":", 0) == 0) at = 0;
  else if (at == std::string::npos) return 0;
  else at += 1;
  return std::strtod(text.c_str() + at + name.size() + 1, nullptr) / 1024.0;
}

double status_value(int pid, const std::string& name) {
  std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  return std::strtod(status.c_str() + at + name.size() + 2, nullptr);
}

// The child of `parent` whose command name starts with `name`.
std::optional<int> child_named(int parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_all(entry.path() / "stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm.rfind(name, 0) == 0) return std::stoi(pid);
  }
  return std::nullopt;
}

// Copies what /proc shows of `pid` into `folder`: smaps, status and one line per thread.
void dump_process(int pid, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path proc = "/proc/" + std::to_string(pid);
  for (const char* name : {"smaps", "status"}) std::ofstream(folder / name) << read_all(proc / name);
  std::ofstream threads(folder / "threads");
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    threads << task.path().filename().string() << ' ' << read_all(task.path() / "comm");
  }
}

// Starts a window program, waits for its first answered call, idles, then measures it (and
// keeps its processes' details in `dump` when that is given).
std::optional<Figures> measure(const test::ChildOptions& options, const std::function<std::string(const test::ChildProcess&)>& output,
                               const std::string& marker, std::chrono::seconds idle, const std::optional<fs::path>& dump) {
  test::ChildProcess ui(options);
  std::optional<double> start_ms;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!(start_ms = number_after(output(ui), marker))) {
    if (std::chrono::steady_clock::now() > deadline || ui.wait(0ms)) {
      std::cerr << options.argv[0] << ": no \"" << marker << "\" line\n" << output(ui) << ui.stderr_text() << '\n';
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(idle);
  Figures f;
  f.start_ms = *start_ms;
  std::string ui_rollup = read_all("/proc/" + std::to_string(ui.pid()) + "/smaps_rollup");
  f.ui_rss_mb = figure_mb(ui_rollup, "Rss");
  f.ui_pss_mb = figure_mb(ui_rollup, "Pss");
  f.ui_threads = status_value(ui.pid(), "Threads");
  if (dump) {
    dump_process(ui.pid(), *dump / "ui");
    std::ofstream(*dump / "output") << output(ui);
  }
  if (auto web = child_named(ui.pid(), "WebKitWebProces")) {
    if (dump) dump_process(*web, *dump / "web");
    std::string web_rollup = read_all("/proc/" + std::to_string(*web) + "/smaps_rollup");
    f.web_rss_mb = figure_mb(web_rollup, "Rss");
    f.web_pss_mb = figure_mb(web_rollup, "Pss");
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int idle_seconds = 10;
  std::optional<fs::path> dump;
  fs::path launcher = test::launcher_binary();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--idle") idle_seconds = std::max(0, std::atoi(argv[i + 1]));
    else if (flag == "--dump") dump = fs::absolute(argv[i + 1]);
    else if (flag == "--launcher") launcher = fs::absolute(argv[i + 1]);
  }
  const char* display = std::getenv("DISPLAY");
  if (!display) {
    std::cerr << "no DISPLAY: run under xvfb-run -a\n";
    return 2;
  }
  const fs::path bare = fs::canonical("/proc/self/exe").parent_path() / "bench_bare_window";
  const auto idle = std::chrono::seconds(idle_seconds);

  std::vector<Figures> bare_runs, launcher_runs;
  auto dump_for = [&](int round, const char* window) -> std::optional<fs::path> {
    if (!dump) return std::nullopt;
    return *dump / (std::to_string(round + 1) + "-" + window);
  };
  for (int round = 0; round < rounds; ++round) {
    {
      test::ServiceWorld world;  // only for its home and environment
      test::ChildOptions options{{bare.string()}, test::launcher_env(world, display), world.home.root()};
      auto f = measure(options, [](const test::ChildProcess& c) { return c.stdout_text(); },
                       "first script message answered", idle, dump_for(round, "bare"));
      if (!f) return 1;
      bare_runs.push_back(*f);
    }
    {
      test::ServiceWorld world;
      // A release build refuses a settings file that changes its keys, and would then use its
      // built-in hosts; keep the host table and the test CA only, so every call stays on loopback.
      world.write_settings([](nlohmann::ordered_json& doc) {
        for (const char* pinned : {"launcher_access_token", "content_keys", "release_keys", "whitelist_keys",
                                   "telemetry_public_key", "builtin_jre_archive", "builtin_jre_sha256"})
          doc.erase(pinned);
      });
      test::ChildOptions options{{launcher.string()}, test::launcher_env(world, display), world.home.root()};
      const fs::path log = world.home.data_home() / "Tarvelin" / "launcher.log";
      auto f = measure(options, [&](const test::ChildProcess&) { return read_all(log); }, "first page call answered", idle,
                       dump_for(round, "launcher"));
      if (!f) return 1;
      launcher_runs.push_back(*f);
    }
  }

  auto column = [](const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*field);
    return v;
  };
  struct Row {
    const char* name;
    double Figures::*field;
  };
  const Row rows[] = {{"first call answered (ms)", &Figures::start_ms}, {"UI RSS (MB)", &Figures::ui_rss_mb},
                      {"UI PSS (MB)", &Figures::ui_pss_mb},           {"web RSS (MB)", &Figures::web_rss_mb},
                      {"web PSS (MB)", &Figures::web_pss_mb},         {"UI threads", &Figures::ui_threads}};
  std::printf("%-26s %10s %10s %10s %10s %8s %8s\n", "figure", "bare min", "bare med", "ours min", "ours med",
              "ratio min", "ratio med");
  for (const auto& row : rows) {
    auto b = column(bare_runs, row.field);
    auto l = column(launcher_runs, row.field);
    std::printf("%-26s %10.1f %10.1f %10.1f %10.1f %8.2f %8.2f\n", row.name, minimum(b), median(b), minimum(l),
                median(l), minimum(b) > 0 ? minimum(l) / minimum(b) : 0.0, median(b) > 0 ? median(l) / median(b) : 0.0);
  }
  std::printf("\nper round (bare | launcher): start ms, UI RSS, UI PSS, web RSS, web PSS, threads\n");
  for (std::size_t i = 0; i < bare_runs.size(); ++i) {
    const auto& b = bare_runs[i];
    const auto& l = launcher_runs[i];
    std::printf("%zu: %.0f %.1f %.1f %.1f %.1f %.0f | %.0f %.1f %.1f %.1f %.1f %.0f\n", i + 1, b.start_ms, b.ui_rss_mb,
                b.ui_pss_mb, b.web_rss_mb, b.web_pss_mb, b.ui_threads, l.start_ms, l.ui_rss_mb, l.ui_pss_mb,
                l.web_rss_mb, l.web_pss_mb, l.ui_threads);
  }
  std::printf("load average: %s", read_all("/proc/loadavg").c_str());
  return 0;
}
