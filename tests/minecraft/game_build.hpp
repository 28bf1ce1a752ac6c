#pragma once
// A published game build for tests of whole-folder work (verification, reset): files under
// mods/ and config/, a protected "options.txt", the game's version manifest naming one library,
// and one archive unpacked into kubejs/assets, all served by the download host of a running
// service double, with the signed index on the download host's index address. The launcher's
// settings name the test's game folder, and "launch-status" events are recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "core/strings.hpp"
#include "launcher/config.hpp"
#include "minecraft/game_process.hpp"
#include "main/shell_port.hpp"
#include "minecraft/folder_work.hpp"
#include "minecraft/index.hpp"
#include "minecraft/sync.hpp"
#include "minecraft/vanilla_libraries.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/game_build_publisher.hpp"
#include "support/service_double.hpp"
#include "support/settings_file.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin::test {

// The "launch-status" events sent, in order.
class LaunchStatusLog : public EventLog {
 public:
  std::vector<nlohmann::json> events() { return payloads("launch-status"); }
  // "status@progress" of every event.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e["status"].get<std::string>() + "@" + std::to_string(e["progress"].get<int>()));
    return out;
  }
};

// Leaves the process-wide flags of game-folder work as a test found them: all clear.
struct ClearFolderFlags {
  ~ClearFolderFlags() {
    minecraft::RELOCATION_BUSY = false;
    minecraft::FILE_CHECK_BUSY = false;
    LAUNCH_IN_PROGRESS = false;
    GAME_PID = 0;
  }
};

class GameBuildTest : public ::testing::Test {
 protected:
  static constexpr const char* kIndexPath = PublishedBuild::kIndexPath;
  static constexpr const char* kLibrary = PublishedBuild::kLibrary;
  static constexpr const char* kLibraryBody = PublishedBuild::kLibraryBody;

  ServiceWorld world;
  std::filesystem::path game = world.home.root() / "game";
  std::shared_ptr<LaunchStatusLog> port = std::make_shared<LaunchStatusLog>();
  std::map<std::string, std::string> bodies;  // index key → bytes
  minecraft::IndexV3 index;
  std::string index_body;  // the signed document as served
  ClearFolderFlags flags;

  void SetUp() override {
    set_shell_port(port);
    UserConfig config = load_user_config();
    config.game_dir = game;
    ASSERT_TRUE(save_user_config(config));
  }
  void TearDown() override { set_shell_port(nullptr); }

  std::string pack_url(std::string_view key) const { return world.svc.launcher_url(hosts::download, cat("/pack/", key)); }

  // Publishes the build with `count` plain files besides options.txt and the manifest (the
  // default makes the 50 files an index needs).
  void publish(std::size_t count = 48) {
    PublishedBuild build = publish_game_build(world, count);
    bodies = std::move(build.bodies);
    index_body = std::move(build.index_body);
    auto parsed = minecraft::parse_signed_index({index_body, detached_signature(world.keys.content(), index_body)});
    ASSERT_TRUE(parsed) << parsed.error();
    index = *parsed;
  }

  // Installs the build as a launch would, then forgets what that sent and served.
  void install() {
    auto synced = minecraft::sync_game_files(game, index);
    ASSERT_TRUE(synced) << synced.error();
    auto libraries = minecraft::sync_vanilla_libraries(game);
    ASSERT_TRUE(libraries) << libraries.error();
    world.svc.clear_log();
    port->clear();
  }

  void expect_build_in_place() {
    for (auto& [key, body] : bodies) EXPECT_EQ(read_text(game / key), body) << key;
    EXPECT_EQ(read_text(game / "kubejs/assets/readme.txt"), "from the pack");
    EXPECT_EQ(read_text(game / "kubejs/assets/deep/a.txt"), "a");
    EXPECT_EQ(read_text(game / "libraries" / kLibrary), kLibraryBody);
  }

  // Requests for build files (the index and its signature left out).
  std::vector<std::string> build_requests() const {
    std::vector<std::string> out;
    for (auto& r : world.svc.requests())
      if (r.path.starts_with("/pack/") || r.path.starts_with("/lib/")) out.push_back(r.path);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace tarvelin::test
