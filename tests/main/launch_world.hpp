#pragma once
// The whole launch against the service double, shared by the launch tests: a signed build
// with its version manifests and libraries, a Java runtime archive whose bin/java is the
// fake_java program, and the telemetry receiver. The gate and the anticheat are fakes in the
// launch services table that note what was asked of them; a test that wants the real ones
// wires them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "main/launch.hpp"
#include "main/launch_support.hpp"
#include "minecraft/jvm_options.hpp"
#include "support/launch_build.hpp"
#include "support/settings_file.hpp"
#include "support/telemetry_receiver.hpp"

namespace tarvelin::test {

class LaunchWorld : public ::testing::Test {
 protected:
  ServiceWorld world;
  LaunchState state;
  std::shared_ptr<WindowLog> events = std::make_shared<WindowLog>();
  std::shared_ptr<QuickClock> pauses = std::make_shared<QuickClock>();
  ScopedClock quick{pauses};
  std::filesystem::path game = world.home.root() / "game";
  std::filesystem::path release = world.home.root() / "release-the-game";
  std::filesystem::path argv_record = world.home.root() / "argv.txt";
  ScopedEnv until{"FAKE_JAVA_GAME_UNTIL", release.string()};
  ScopedEnv record{"FAKE_JAVA_RECORD", argv_record.string()};
  ScopedEnv ipv4{std::string(minecraft::kJvmIpv4Variable), "dual"};
  std::optional<TelemetryInbox> inbox;
  std::string java_archive;
  std::mutex mutex;
  std::vector<std::string> calls;  // the gate and anticheat calls, in order
  std::atomic<int> revokes{0};

  static constexpr const char* kJavaFile = kLaunchJavaFile;

  void SetUp() override {
    inbox.emplace(world.svc, world.telemetry());
    set_shell_port(events);
    UserConfig config = load_user_config();
    config.username = "Steve";
    config.game_dir = game;
    config.memory_mb = 4096;
    config.memory_manual = true;
    config.width = 1280;
    config.height = 720;
    ASSERT_TRUE(save_user_config(config));
    auto note = [this](std::string what) {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(what));
    };
    state.services().request_session = [note](const std::string& nick, const std::string&) -> Result<LaunchSessionReply> {
      note("session " + nick);
      return LaunchSessionReply{};
    };
    state.services().refresh_whitelist = [note] { note("whitelist"); };
    state.services().scan_before_launch = [note](const std::filesystem::path&, const minecraft::IndexV3&, const std::string& nick,
                                                 std::uint32_t pid) {
      note(cat("scan ", nick, " ", pid));
      return true;
    };
    state.services().rebuild_anticheat_index = [note](const minecraft::IndexV3&) { note("rebuild"); };
    state.services().revoke_session = [this, note](const std::string& nick, const std::string&) -> Status {
      note("revoke " + nick);
      ++revokes;
      return {};
    };
    publish();
  }
  void TearDown() override {
    std::ofstream(release).put('x');
    if (std::uint32_t pid = GAME_PID.load()) wait_until([pid] { return process_reaped(pid); });
    set_shell_port(nullptr);
  }

  // Ends the running game and waits until its watch is done with it: "game-closed" sent, the
  // process gone and, when the gate settings ask for it, the permission revoked. The watch
  // revokes after "game-closed", so without that last wait its revoke could land among the
  // next launch's calls.
  void finish_game() {
    const std::uint32_t pid = GAME_PID.load();
    const std::size_t closed = events->texts("game-closed").size();
    const int revoked = revokes.load();
    const GateTuning gate = gate_tuning();
    std::ofstream(release).put('x');
    ASSERT_TRUE(wait_until([&] { return events->texts("game-closed").size() > closed; }));
    if (pid != 0) { ASSERT_TRUE(wait_until([pid] { return process_reaped(pid); })); }
    if (gate.enabled && gate.revoke_on_exit) { ASSERT_TRUE(wait_until([&] { return revokes.load() > revoked; })); }
    std::filesystem::remove(release);
  }

  std::vector<std::string> noted() {
    std::lock_guard lock(mutex);
    return calls;
  }

  void publish() {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 46; ++i) files[i % 3 ? cat("mods/m", i, ".jar") : cat("config/c", i, ".toml")] = cat("file ", i);
    java_archive = publish_launch_build(world, files);
  }

  // "status@progress" of the launch's own statuses.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (auto& e : events->payloads("launch-status")) out.push_back(cat(e["status"].get<std::string>(), "@", e["progress"].get<int>()));
    return out;
  }

  std::vector<std::string> telemetry_lines() {
    std::vector<std::string> out;
    for (auto& event : inbox->events()) out.push_back(event);
    return out;
  }
};

}  // namespace tarvelin::test
