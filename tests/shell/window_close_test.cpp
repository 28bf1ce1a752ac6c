// Closing the real window under a virtual X display ends the launcher with 0 in time, even
// when every service the on-exit task talks to never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace tarvelin
