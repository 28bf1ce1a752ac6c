// Closing the real window under a virtual X display ends the launcher with 0 in time, even
// when every service the on-exit task talks to never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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
  const auto asked = std::chrono::steady_clock::now();  // the close request is on its way
  const auto code = launcher.wait(10s);
  const auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(code.has_value()) << "the launcher did not end after its window was closed";
  EXPECT_EQ(*code, 0) << launcher.stderr_text();
  EXPECT_LT(took, 4500ms);
}

}  // namespace
}  // namespace tarvelin
