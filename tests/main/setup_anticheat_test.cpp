// The setup hook's anticheat tasks as the launcher wires them: a whitelist refresh on every
// run, one monitor per process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "launcher/tuning.hpp"
#include "main/setup.hpp"
#include "minecraft/anticheat_monitor.hpp"
#include "minecraft/whitelist.hpp"
#include "support/child_process.hpp"
#include "support/settings_file.hpp"
#include "support/test_clocks.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

TEST(SetupAnticheat, TwoRunsStartOneMonitorAndTwoRefreshes) {
  test::ServiceWorld world;
  // Pauses that are never released: the monitor and the start-up report stay parked in their
  // first wait. The parked tasks outlive the test; their clock must outlive the process.
  static auto* stopped = new std::shared_ptr<test::GatedClock>(std::make_shared<test::GatedClock>());
  ScopedClock scoped(*stopped);
  minecraft::WHITELIST_STATUS.store(std::nullopt);
  test::write_text(world.home.config_home() / "com.corvanta.tarvelin" / "config.json",
                   R"({"username":"Steve_1","memory_mb":4096,"width":1280,"height":720,"shortcut_created":true})");
  world.svc.on(test::hosts::download, "GET", "/cloud/anticheat_whitelist.json",
               test::Reply::json(test::signed_envelope(world.keys.whitelist(), "{}")));
  reset_setup_flags_for_tests();
  set_startup_tasks(default_startup_tasks());
  const std::size_t monitors_before = minecraft::anticheat_monitors_started();
  const std::size_t refreshes_before = minecraft::whitelist_refreshes_done();

  setup_app();
  setup_app();

  EXPECT_EQ(minecraft::anticheat_monitors_started() - monitors_before, 1u);
  EXPECT_TRUE((*stopped)->wait_for_pause(5s)) << "the monitor waits its first interval";
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (minecraft::whitelist_refreshes_done() - refreshes_before < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(minecraft::whitelist_refreshes_done() - refreshes_before, 2u);
  EXPECT_EQ(world.svc.count(test::hosts::download, "/cloud/anticheat_whitelist.json"), 2u);
  EXPECT_EQ(minecraft::current_whitelist_status().state, "ok");
  reset_setup_flags_for_tests();
}

}  // namespace
}  // namespace tarvelin
