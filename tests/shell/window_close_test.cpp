// Closing the real window under a virtual X display ends the launcher with 0 in time, even
// when every service the on-exit task talks to never answers; and the event loop ending while
// the start-up tasks still run leaves the process cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/build_version.hpp"
#include "support/auth_service.hpp"
#include "support/release_publisher.hpp"

#include "main/launch_checks.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/real_window.hpp"
#include "support/service_double.hpp"
#include "support/settings_file.hpp"
#include "support/virtual_display.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
using test::hosts::api;
using test::hosts::gate;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The time stamp ("2026-12-19T13:41:34.915216Z") of the log line ending in `marker`, if logged.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::string& log, std::string_view marker) {
  const auto at = log.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto line_start = log.rfind('\n', at);
  const auto from = line_start == std::string::npos ? 0 : line_start + 1;
  return parse_rfc3339(std::string_view(log).substr(from, at - from));
}

TEST(WindowClose, EndsWithZeroWithinTheCleanupBoundWhileServicesStall) {
  test::VirtualDisplay xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.error();
  test::ServiceWorld world;
  world.svc.on(api, "POST", "/api/telemetry", test::Reply::text("").hang());
  for (const char* path : {"/api/v1/session", "/api/v1/session/revoke", "/api/v1/session/check"}) {
    world.svc.on(gate, "POST", path, test::Reply::text("").hang());
  }

  const auto& home = world.home;
  const test::ChildOptions options{{test::launcher_binary().string()}, test::launcher_env(world, xvfb.display()),
                                   home.root()};
  const auto log_file = home.data_home() / "Tarvelin" / "launcher.log";

  test::ChildProcess launcher(options);
  const auto shown_by = std::chrono::steady_clock::now() + 60s;
  while (!has(test::read_text(log_file), "first page call answered") && std::chrono::steady_clock::now() < shown_by) {
    ASSERT_FALSE(launcher.wait(50ms)) << launcher.stderr_text();
  }
  ASSERT_TRUE(has(test::read_text(log_file), "first page call answered")) << test::read_text(log_file);

  test::ChildProcess closer({{(test::test_bin_dir() / "x_close_window").string(), "Minecraft Tarvelin"},
                             {{"DISPLAY", xvfb.display()}},
                             std::nullopt});
  ASSERT_EQ(closer.wait(10s), 0) << closer.stderr_text();
  const auto code = launcher.wait(60s);
  ASSERT_TRUE(code.has_value()) << "the launcher did not end after its window was closed";
  EXPECT_EQ(*code, 0) << launcher.stderr_text();
  // Measured between the launcher's own "quitting" and "exiting" lines, so neither the time a
  // loaded machine takes to deliver the close request to the window nor the kernel's tearing
  // down of the ended process counts against the bound.
  const std::string log = test::read_text(log_file);
  const auto began = logged_at(log, " DEBUG Tarvelin::shell: quitting");
  const auto exiting = logged_at(log, "  INFO Tarvelin: exiting");
  ASSERT_TRUE(began.has_value() && exiting.has_value()) << log;
  EXPECT_LT(*exiting - *began, 4500ms);
}

// The notice's decline button, found by its own colour.
constexpr test::Rgb kDeclineRed{0xdc, 0x26, 0x26};

// What the sanitizers and the C++ run time print when they find a fault or a crash.
bool reports_a_fault(const std::string& err) {
  for (const char* mark : {"Sanitizer", "runtime error:", "SUMMARY:", "terminate called", "Segmentation fault", "Aborted"}) {
    if (has(err, mark)) return true;
  }
  return false;
}

// What the setup hook and the page ask the services for in the first second of a first start.
struct StartUpRequest {
  std::string method;
  std::string_view host;
  std::string path;
};
const StartUpRequest kStartUpRequests[] = {
    {"POST", test::hosts::api, "/api/telemetry"},
    {"GET", test::hosts::download, "/cloud/anticheat_whitelist.json"},
    {"GET", test::hosts::download, "/stats/top.json"},
    {"GET", test::hosts::download, "/news-v6.json"},
    {"GET", test::hosts::download, "/server-status.json"},
    {"GET", test::hosts::download, "/live.json"},
    {"GET", test::hosts::download, "/live.json.sig"},
    {"GET", test::hosts::github_raw, "/" + std::string(test::kMakerRepo) + "/main/news-v6.json"},
    {"GET", test::hosts::github_raw, "/" + std::string(test::kMakerRepo) + "/main/server-status.json"},
    {"GET", test::hosts::github_raw, "/" + std::string(test::kMakerRepo) + "/main/live.json"},
    {"GET", test::hosts::github_raw, "/" + std::string(test::kMakerRepo) + "/main/live.json.sig"},
    {"GET", test::hosts::github_api, "/repos/" + std::string(test::kMakerRepo) + "/releases/latest"},
    {"GET", test::hosts::gate, "/api/v1/server"},
    {"GET", test::hosts::gate, "/api/v1/news/editor"},
    {"GET", test::hosts::uptime, "/twitch/uptime/corvanta"},
    {"GET", test::hosts::uptime, "/twitch/uptime/tarvelin_live"},
};

int rounds_to_run() {
  const char* asked = std::getenv("TARVELIN_CLOSE_ROUNDS");
  const int n = asked ? std::atoi(asked) : 0;
  return n > 0 ? n : 4;
}

// Holds answers of the services until the test lets them go (at the latest after 30 s, so a
// failed round never leaves a server thread waiting).
class AnswerGate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    ++held_;
    opened_.wait_for(lock, 30s, [&] { return open_; });
  }
  // How many answers have been held so far.
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int held_ = 0;
};

// Declining the notice at the first start ends the event loop while the start-up tasks still
// run. Every round draws anew, for each start-up request, whether the services answer it at
// once, hold it until the decline and answer it within the 100 ms after (so that answers
// arrive while the process leaves and tasks take them up then), or never answer it; and how
// late the notice itself comes. Every round ends with 0, no crash and no sanitizer report.
// TARVELIN_CLOSE_ROUNDS sets the number of rounds (scripts/close_rounds.sh runs 50).
TEST(WindowClose, EndingTheLoopDuringTheStartUpTasksIsClean) {
  test::VirtualDisplay xvfb;
  if (!xvfb.running()) GTEST_SKIP() << xvfb.error();
  test::XDriver x(xvfb.display());
  if (!x.error().empty()) GTEST_SKIP() << x.error();
  const int rounds = rounds_to_run();
  std::mt19937 random(20261224);
  int clean = 0;
  int held_at_decline = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto gate = std::make_shared<AnswerGate>();
    test::ServiceWorld world;
    // Opened before the double stops, whatever way the round ends.
    struct Opener {
      std::shared_ptr<AnswerGate> gate;
      ~Opener() { gate->open(); }
    } opener{gate};
    world.telemetry();  // the system report goes out at start
    const std::string release = test::publish_release(world.svc, std::string(kLauncherVersionTag), {});
    test::serve_auth(world.svc);
    for (const auto& [method, host, path] : kStartUpRequests) {
      const int mode = std::uniform_int_distribution<int>(0, 2)(random);
      if (mode == 0) continue;  // the routes above, else 404
      if (mode == 2) {
        world.svc.on(host, method, path, test::Reply::status_only(404).hang());
        continue;
      }
      const auto after = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 100)(random));
      const bool is_release = host == test::hosts::github_api;
      const int status = method == "POST" ? 200 : 404;
      world.svc.on(host, method, path, [gate, after, is_release, status, release](const test::RecordedRequest&) {
        gate->wait();
        return (is_release ? test::Reply::json(release) : test::Reply::status_only(status)).with_delay(after);
      });
    }
    const auto notice_after = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random));
    world.svc.on(test::hosts::download, "GET", "/GDPR.json",
                 test::Reply::json(R"({"version":3,"enabled":true,"title":"Правила сервера",)"
                                   R"("rules":{"title":"Правила","subtitle":"","items":["Не читерить"]},)"
                                   R"("privacy":{"title":"Данные","paragraphs":["Мы храним ник."]},)"
                                   R"("support":{"text":"","url":""},"ui":{"accept_label":"","decline_label":""}})")
                     .with_delay(notice_after));

    test::RealLauncher launcher(world, xvfb.display());
    std::optional<test::Rect> decline;
    const bool shown = test::wait_until(
        [&] {
          if (launcher.process().wait(std::chrono::milliseconds(0))) return true;
          auto frame = x.window(test::kLauncherTitle);
          return frame && (decline = x.shoot(*frame).bounds_of(kDeclineRed, 8, *frame)) && decline->width > 60;
        },
        90s);
    ASSERT_TRUE(shown && decline) << launcher.report();
    x.click(decline->x + decline->width / 2, decline->y + decline->height / 2);
    held_at_decline += gate->held();
    gate->open();
    const auto code = launcher.process().wait(60s);
    ASSERT_TRUE(code.has_value()) << "still running after the decline\n" << launcher.report();
    EXPECT_EQ(*code, 0) << launcher.report();
    const std::string err = launcher.process().stderr_text();
    EXPECT_FALSE(reports_a_fault(err)) << err;
    if (code == 0 && !reports_a_fault(err)) ++clean;
  }
  std::printf("clean ends: %d of %d; answers held until the decline: %d\n", clean, rounds, held_at_decline);
  // The loop ended with tasks still waiting for their answers.
  EXPECT_GT(held_at_decline, 0);
}

}  // namespace
}  // namespace tarvelin
