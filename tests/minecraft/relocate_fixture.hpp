#pragma once
// A temporary home whose settings name a game folder, a shell port that keeps every
// "relocate-status" event, and a way to call the move the way the page does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/config.hpp"
#include "launcher/uitext.hpp"
#include "main/command_bodies.hpp"
#include "main/dispatcher.hpp"
#include "minecraft/game_process.hpp"
#include "main/shell_port.hpp"
#include "minecraft/folder_work.hpp"
#include "minecraft/relocate.hpp"
#include "support/child_process.hpp"
#include "support/command_call.hpp"
#include "support/event_log.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::minecraft::test_relocate {

namespace fs = std::filesystem;

class MovePort : public test::EventLog {
 public:
  std::vector<std::string> texts() { return EventLog::texts(kRelocateStatusEvent); }
  std::vector<nlohmann::json> events() { return payloads(kRelocateStatusEvent); }
  // Each event as "phase progress detail", the shape the tables below compare.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      out.push_back(e["phase"].get<std::string>() + " " + std::to_string(e["progress"].get<int>()) + " " +
                    e["detail"].get<std::string>());
    }
    return out;
  }
};

// The lines of the scan, copy and verify phases, their details from the text table.
inline std::string scan_line() { return "scan 1 " + std::string(ui_text_default("move.scan")); }
inline std::string count_line(std::string_view phase, std::string_view key, int progress, int done, int total) {
  return std::string(phase) + " " + std::to_string(progress) + " " +
         ui_text_fmt(key, {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
}
inline std::string copy_line(int progress, int done, int total) {
  return count_line("copy", "move.copy", progress, done, total);
}
inline std::string verify_line(int progress, int done, int total) {
  return count_line("verify", "move.verify", progress, done, total);
}

class Relocate : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path old_dir = home.root() / "game";
  fs::path new_dir = home.root() / "moved";
  std::shared_ptr<MovePort> port = std::make_shared<MovePort>();

  void SetUp() override {
    set_shell_port(port);
    name_game_dir(old_dir);
  }
  void TearDown() override {
    set_shell_port(nullptr);
    RELOCATION_BUSY = false;
    FILE_CHECK_BUSY = false;
    LAUNCH_IN_PROGRESS = false;
    GAME_PID = 0;
  }

  static void name_game_dir(const fs::path& dir) {
    UserConfig config = load_user_config();
    config.game_dir = dir;
    ASSERT_TRUE(save_user_config(config));
  }
  static std::optional<fs::path> configured_dir() { return load_user_config().game_dir; }

  // Dispatches `relocate_game_dir` and waits for its reply.
  static Result<CommandAnswer> call_move(const std::string& target,
                                         std::chrono::seconds patience = std::chrono::seconds(120)) {
    install_command_bodies();
    return test::call_command_waiting("relocate_game_dir", nlohmann::json{{"newDir", target}}, patience);
  }

  // The error event every refused or failed move ends with.
  static nlohmann::json error_event(const std::string& text) {
    return nlohmann::json{{"phase", "error"}, {"progress", 0}, {"detail", ""}, {"done", true}, {"error", text}};
  }
};

// Every regular file and link below `root` by relative path: a file as "f:" and its bytes,
// a link as "l:" and its target text.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      out[rel] = "l:" + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = "f:" + test::read_text(it->path());
    }
  }
  return out;
}

}  // namespace tarvelin::minecraft::test_relocate
