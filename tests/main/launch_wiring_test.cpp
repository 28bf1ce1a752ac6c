// The launch with the real modules behind its services table, wired as start-up wires them:
// the gate client, the whitelist, the anticheat's scans, index and flag, and the server
// status, against the service double and a real game folder. Each slot of the table shows
// itself here by something only the real module does, so a slot left on its stand-in (or the
// wiring left out) fails a check.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/remote_config.hpp"
#include "launcher/tuning.hpp"
#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "main/launch_wiring.hpp"
#include "main/launch_world.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_fixture.hpp"
#include "minecraft/anticheat_processes.hpp"
#include "minecraft/anticheat_violation.hpp"
#include "platform/processes.hpp"
#include "support/auth_service.hpp"
#include "support/child_process.hpp"
#include "support/fault_listeners.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"
#include "support/request_signature.hpp"
#include "support/scoped_tuning.hpp"
#include "support/test_keys.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
namespace hosts = test::hosts;
namespace auth = test::auth_paths;
using test::Reply;
using test::wait_until;

const std::string kAllowedPack = "a pack the whitelist allows";
const std::string kForeignPack = "a pack nobody allowed";
// A forbidden program of this test process's own, so neither another process on the machine
// nor another run of this test at the same time is taken for it.
const std::string kCheatName = cat("tl-cheat-", platform::current_process_id());

class LaunchWiringTest : public test::LaunchWorld {
 protected:
  test::SilentListener game_server;  // the server the permission names for the heartbeat

  void SetUp() override {
    LaunchWorld::SetUp();
    test::forget_anticheat_state();
    const nlohmann::json payload = {
        {"version", 1},
        {"allowed_resourcepacks", {{{"sha256", test::sha256_hex(kAllowedPack)}, {"name", "Allowed"}}}}};
    world.svc.on(hosts::download, "GET", "/cloud/anticheat_whitelist.json",
                 Reply::json(test::signed_envelope(world.keys.whitelist(), payload.dump())));
    const Reply granted = Reply::json(cat(R"({"watch_host":"127.0.0.1","watch_port":)", game_server.port(), "}"));
    // The launch's request, the renewal after the start, then the heartbeat meets a ban.
    test::AuthAnswers answers;
    test::serve_auth(world.svc, answers);
    world.svc.on(hosts::gate, "POST", auth::session, test::in_turn({granted, granted, test::auth_replies::banned()}));
    RemoteConfig remote = load_remote_config();
    remote.require_env_telemetry = true;
    ASSERT_TRUE(save_remote_config(remote));
    wire_launch_services();
  }
  void TearDown() override {
    LaunchWorld::TearDown();
    test::forget_anticheat_state();
  }

  // The built-in tuning with an anticheat that enforces on this small build, looks for no
  // program but this test's own, and a heartbeat that beats soon.
  static Tuning tuning() {
    Tuning t = current_tuning();
    t.anticheat.min_index_files = 10;
    t.anticheat.report = false;
    t.anticheat.ignored_processes.assign(minecraft::FORBIDDEN_PROCESSES.begin(), minecraft::FORBIDDEN_PROCESSES.end());
    t.anticheat.extra_processes = {kCheatName};
    t.gate.heartbeat_secs = 10;
    return t;
  }

  std::vector<test::RecordedRequest> sessions() const { return world.svc.find(hosts::gate, auth::session, "POST"); }
};

TEST_F(LaunchWiringTest, TheRealGateAnticheatAndStatusCarryTheLaunch) {
  test::write_text(game / "resourcepacks/Allowed.zip", kAllowedPack);
  test::write_text(game / "resourcepacks/Foreign.zip", kForeignPack);
  Tuning first = tuning();
  first.anticheat.process_scan = false;
  first.anticheat.deep_check = false;

  {
    test::ScopedTuning live(first);
    test::LogLines log;
    auto launched = start_game();
    ASSERT_TRUE(launched) << launched.error();

    // Before the start: the whitelist came from the download host and the scan went by it.
    EXPECT_GE(world.svc.count(hosts::download, "/cloud/anticheat_whitelist.json"), 1u);
    EXPECT_EQ(test::names_in(game / "resourcepacks"), std::vector<std::string>{"Allowed.zip"});
    EXPECT_EQ(test::names_in(game / "resourcepacks-quarantine"), std::vector<std::string>{"Foreign.zip"});
    EXPECT_EQ(test::read_text(game / "resourcepacks-quarantine/Foreign.zip"), kForeignPack);
    // After it: the server's status was asked, the renewal's server resolved, the lock mod
    // recorded as the launcher's own.
    EXPECT_EQ(world.svc.count(hosts::gate, auth::server), 1u);
    const auto info = log.at(log::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), cat("[Gate] Наблюдаем за 127.0.0.1:", game_server.port(), " (1 адресов)")),
              info.end());
    const auto own = minecraft::LAUNCHER_FILES.read().value_or(minecraft::PathKeySet{});
    EXPECT_TRUE(own.contains("mods/tarvelin_lock.jar"));
    EXPECT_TRUE(own.contains("config/tarvelin_lock.json"));

    // The heartbeat meets the ban: the game is ended, which is no crash, and the permission
    // is given back.
    ASSERT_TRUE(wait_until([&] { return !events->texts("game-closed").empty(); }));
    EXPECT_EQ(events->texts("game-closed"), std::vector<std::string>{R"({"crashed":false,"exit_code":137})"});
    EXPECT_EQ(events->texts("hwid-banned").size(), 1u);
    const auto sent = sessions();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& r : sent) {
      EXPECT_TRUE(test::carries_signature(r));
      EXPECT_EQ(test::signature_fault(r), std::nullopt);
      EXPECT_EQ(nlohmann::json::parse(r.body)["nick"], "Steve");
    }
    EXPECT_FALSE(nlohmann::json::parse(sent[1].body).contains("session"));
    EXPECT_TRUE(nlohmann::json::parse(sent[2].body).contains("session")) << "the heartbeat probes the resolved server";
    ASSERT_TRUE(world.svc.wait_for(hosts::gate, auth::revoke, 1, std::chrono::seconds(30)));
    const auto revoked = world.svc.find(hosts::gate, auth::revoke, "POST");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_TRUE(test::carries_signature(revoked[0]));
    EXPECT_EQ(test::signature_fault(revoked[0]), std::nullopt);
    EXPECT_EQ(GAME_PID.load(), 0u);
    EXPECT_FALSE(fs::exists(game / "mods/tarvelin_lock.jar"));
  }

  // Without the start-up scan the anticheat's index is rebuilt from the build (seen when the
  // window is minimised, before the exit watch could scan); the anticheat's own ending of the
  // game is read through its flag.
  world.svc.on(hosts::gate, "POST", auth::session, Reply::json("{}"));
  events->clear();
  minecraft::reset_anticheat_index_for_tests();
  {
    Tuning second = tuning();
    second.anticheat.startup_check = false;
    second.anticheat.deep_check = false;
    second.gate.heartbeat = false;
    second.launch.after_start = "minimize";
    test::ScopedTuning live(second);
    bool indexed_at_start = false;
    events->on_minimize = [&] {
      const auto index = minecraft::ANTICHEAT_INDEX.read();
      indexed_at_start = index && index->expected_files.contains("mods/m1.jar");
    };
    auto launched = start_game();
    ASSERT_TRUE(launched) << launched.error();
    events->on_minimize = nullptr;
    EXPECT_TRUE(indexed_at_start);
    const std::uint32_t pid = GAME_PID.load();
    ASSERT_NE(pid, 0u);
    EXPECT_TRUE(runtime::block_on(minecraft::handle_violation("Steve", "x.jar", "проверка", pid)));
    ASSERT_TRUE(wait_until([&] { return !events->texts("game-closed").empty(); }));
    EXPECT_EQ(events->texts("game-closed"), std::vector<std::string>{R"({"crashed":false,"exit_code":137})"});
    EXPECT_FALSE(minecraft::CLOSED_BY_ANTICHEAT.load());
    ASSERT_TRUE(wait_until([pid] { return test::process_reaped(pid); }));
    ASSERT_TRUE(world.svc.wait_for(hosts::gate, auth::revoke, 2, std::chrono::seconds(30)));
  }

  // The exit watch's rescan finds a forbidden program: the anticheat ends the game and the
  // watch clears the anticheat's flag.
  events->clear();
  {
    Tuning third = tuning();
    third.gate.heartbeat = false;
    test::ScopedTuning live(third);
    auto launched = start_game();
    ASSERT_TRUE(launched) << launched.error();
    const fs::path cheat = world.home.root() / kCheatName;
    fs::copy_file(test::test_bin_dir() / "probe_child", cheat);
    fs::permissions(cheat, fs::perms::owner_all);
    test::ChildProcess program({.argv = {cheat.string(), "sleep"}});  // killed when it goes out of scope
    ASSERT_TRUE(wait_until([&] { return !events->texts("game-closed").empty(); }));
    EXPECT_EQ(events->texts("game-closed"), std::vector<std::string>{R"({"crashed":false,"exit_code":null})"});
    EXPECT_EQ(events->texts("anticheat-violation").size(), 1u);
    EXPECT_FALSE(minecraft::CLOSED_BY_ANTICHEAT.load());
    EXPECT_EQ(GAME_PID.load(), 0u);
    EXPECT_FALSE(fs::exists(game / "mods/tarvelin_lock.jar"));
    // The watch's last act; the test ends only after it.
    ASSERT_TRUE(world.svc.wait_for(hosts::gate, auth::revoke, 3, std::chrono::seconds(30)));
  }
}

}  // namespace
}  // namespace tarvelin
