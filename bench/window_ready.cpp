// Process start to an interactive page in the real window, against a bare GTK + WebKitGTK
// window (bench_bare_window) in the same run.
//
// Each round starts the bare window, then the launcher (its services the loopback double, its
// HOME a fresh folder), each on $DISPLAY: run it under `xvfb-run -a`. For each it watches the
// screen (a small region read every few milliseconds) and the process's own report:
//   - drawn: from the spawn to the first picture that shows the page's content (the bare
//     window's black text on white; the launcher's main screen: the sidebar's logo, which
//     the splash does not have);
//   - answered: the first page call answered, as the process logs it since its start;
//   - interactive: the later of the two.
// Prints every round, the minimum and median of each figure, the launcher / bare ratios and
// the load average. With --dump FOLDER it keeps each round's launcher log and standard error.
//
//   xvfb-run -a build/bench/bench/bench_window_ready [--rounds 5] [--dump FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/build_version.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/real_window.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"
#include "window_figures.hpp"

namespace fs = std::filesystem;
using namespace tarvelin;
using bench::median;
using bench::minimum;
using bench::number_after;
using namespace std::chrono_literals;

namespace {

struct Figures {
  double drawn_ms = 0, answered_ms = 0;
  double interactive() const { return std::max(drawn_ms, answered_ms); }
};

// Starts a window program and watches it until both figures are in.
std::optional<Figures> measure(test::XDriver& x, const test::ChildOptions& options, const std::string& title,
                               const std::function<bool(const test::Screenshot&)>& drawn,
                               const std::function<std::string(const test::ChildProcess&)>& output,
                               const std::string& marker, const std::function<void(const test::ChildProcess&)>& keep) {
  const auto spawned = std::chrono::steady_clock::now();
  test::ChildProcess ui(options);
  std::optional<double> drawn_ms, answered_ms;
  std::optional<test::Rect> frame;
  const auto deadline = spawned + 120s;
  while (!drawn_ms || !answered_ms) {
    if (std::chrono::steady_clock::now() > deadline || ui.wait(0ms)) {
      keep(ui);
      std::cerr << options.argv[0] << ": not drawn or no \"" << marker << "\" line\n" << output(ui) << ui.stderr_text() << '\n';
      return std::nullopt;
    }
    if (!frame) frame = x.window(title);
    if (frame && !drawn_ms && drawn(x.shoot(frame->part(0, 0, 200, 60)))) {
      drawn_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned).count();
    }
    if (!answered_ms) answered_ms = number_after(output(ui), marker);
    std::this_thread::sleep_for(5ms);
  }
  keep(ui);
  return Figures{*drawn_ms, *answered_ms};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::optional<fs::path> dump;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--dump") dump = fs::absolute(argv[i + 1]);
  }
  const char* display = std::getenv("DISPLAY");
  if (!display) {
    std::cerr << "no DISPLAY: run under xvfb-run -a\n";
    return 2;
  }
  test::XDriver x(display);
  if (!x.error().empty()) {
    std::cerr << x.error() << '\n';
    return 2;
  }
  const fs::path bare = fs::canonical("/proc/self/exe").parent_path() / "bench_bare_window";
  // The bare page: black text on white. The launcher's main screen: the logo's green.
  auto bare_drawn = [](const test::Screenshot& s) {
    return s.count_near({255, 255, 255}, 8, s.area()) > 2000 && s.count_near({0, 0, 0}, 60, s.area()) > 20;
  };
  auto launcher_drawn = [](const test::Screenshot& s) { return s.count_near({0x4a, 0xde, 0x80}, 26, s.area()) > 40; };

  // With --dump: the round's standard error and, for the launcher, its log.
  auto keeper = [&](int round, const char* window, std::optional<fs::path> log) {
    return [=](const test::ChildProcess& ui) {
      if (!dump) return;
      const fs::path folder = *dump / (std::to_string(round + 1) + "-" + window);
      fs::create_directories(folder);
      std::ofstream(folder / "stderr") << ui.stderr_text();
      if (log) std::ofstream(folder / "launcher.log") << test::read_text(*log);
    };
  };
  std::vector<Figures> bare_runs, launcher_runs;
  for (int round = 0; round < rounds; ++round) {
    {
      test::ServiceWorld world;  // only for its home and environment
      auto env = test::launcher_env(world, display);
      auto f = measure(x, {{bare.string()}, env, world.home.root()}, "bench_bare_window", bare_drawn,
                       [](const test::ChildProcess& c) { return c.stdout_text(); }, "first script message answered",
                       keeper(round, "bare", std::nullopt));
      if (!f) return 1;
      bare_runs.push_back(*f);
    }
    {
      test::ServiceWorld world;
      test::publish_release(world.svc, std::string(kLauncherVersionTag), {});  // no update notice
      // A release build refuses a settings file that changes its keys, and would then use its
      // built-in hosts; keep the host table and the test CA only, so every call stays on loopback.
      world.write_settings([](nlohmann::ordered_json& doc) {
        for (const char* pinned : {"launcher_access_token", "content_keys", "release_keys", "whitelist_keys",
                                   "telemetry_public_key", "builtin_jre_archive", "builtin_jre_sha256"})
          doc.erase(pinned);
      });
      test::ChildOptions options{{test::launcher_binary().string()}, test::launcher_env(world, display), world.home.root()};
      const fs::path log = world.home.data_home() / "Tarvelin" / "launcher.log";
      auto f = measure(x, options, test::kLauncherTitle, launcher_drawn,
                       [&](const test::ChildProcess&) { return test::read_text(log); }, "first page call answered",
                       keeper(round, "launcher", log));
      if (!f) return 1;
      launcher_runs.push_back(*f);
    }
  }

  struct Row {
    const char* name;
    std::function<double(const Figures&)> value;
  };
  const Row rows[] = {{"drawn (ms)", [](const Figures& f) { return f.drawn_ms; }},
                      {"first call answered (ms)", [](const Figures& f) { return f.answered_ms; }},
                      {"interactive (ms)", [](const Figures& f) { return f.interactive(); }}};
  std::printf("%-26s %10s %10s %10s %10s %9s %9s\n", "figure", "bare min", "bare med", "ours min", "ours med",
              "ratio min", "ratio med");
  for (const auto& row : rows) {
    std::vector<double> b, l;
    for (const auto& f : bare_runs) b.push_back(row.value(f));
    for (const auto& f : launcher_runs) l.push_back(row.value(f));
    std::printf("%-26s %10.1f %10.1f %10.1f %10.1f %9.2f %9.2f\n", row.name, minimum(b), median(b), minimum(l), median(l),
                minimum(l) / std::max(1.0, minimum(b)), median(l) / std::max(1.0, median(b)));
  }
  std::printf("\nper round (bare | launcher): drawn, answered\n");
  for (std::size_t i = 0; i < bare_runs.size(); ++i) {
    std::printf("%zu: %.0f %.0f | %.0f %.0f\n", i + 1, bare_runs[i].drawn_ms, bare_runs[i].answered_ms,
                launcher_runs[i].drawn_ms, launcher_runs[i].answered_ms);
  }
  std::printf("load average: %s", test::read_text("/proc/loadavg").c_str());
  return 0;
}
