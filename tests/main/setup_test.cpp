/*
 * Runs the setup hook in a temporary home, with startup tasks and a shell port that only record
 * their calls, then checks the order of those calls, the log text and the files. The hook's
 * run-once flags, its tasks and the shell port outlive a single test, so the fixture sets them
 * before each test and restores them afterwards. The last two tests need no hook: they check the
 * removal of update leftovers and the text of the shortcut file.
 */
#include "main/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "launcher/config.hpp"
#include "launcher/tuning.hpp"
#include "main/desktop_shortcut.hpp"
#include "main/shell_port.hpp"
#include "platform/executable.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/temp_home.hpp"
#include "utils/crash_log_handler.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

// Log lines behind a lock, so that a message from another thread cannot change the vector while
// all() joins it.
struct Lines {
  std::mutex m;
  std::vector<std::string> lines;
  std::string all() {
    std::lock_guard lock(m);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  }
};

class SetupHook : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_setup_flags_for_tests();
    // The tray step is made to fail, which shows that the hook logs the refusal and goes on to the
    // close handler.
    events_->tray_refusal = "no tray host here";
    set_shell_port(events_);
    StartupTasks tasks;
    tasks.set_crash_reports_enabled = [this](bool on) { events_->note(on ? "crash reports on" : "crash reports off"); };
    tasks.send_system_report = [this](std::string name) { events_->note("system report " + name); };
    tasks.whitelist_refresh_task = [this] { events_->note("whitelist"); };
    tasks.run_anticheat_monitor = [this](std::string name, fs::path dir) {
      events_->note("anticheat " + name + " " + dir.string());
    };
    set_startup_tasks(std::move(tasks));
  }
  void TearDown() override {
    set_shell_port(nullptr);
    // The recording tasks hold a pointer to this fixture, so they must be replaced before it is
    // destroyed.
    set_startup_tasks(default_startup_tasks());
    reset_setup_flags_for_tests();
  }

  fs::path config_file() const { return home_.config_home() / "com.corvanta.tarvelin" / "config.json"; }
  fs::path desktop() const { return home_.root() / "Desktop"; }
  fs::path shortcut() const { return desktop() / "Minecraft Tarvelin.url"; }

  // Returns the log of this run and of earlier runs in the same test, because lines_ is not
  // cleared in between. Capturing ends with the call.
  std::string run_hook() {
    log::ScopedCapture capture([this](log::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(lines_.m);
      lines_.lines.push_back(std::string(target) + ": " + std::string(message));
    });
    setup_app();
    return lines_.all();
  }

  test::TempHome home_;
  std::shared_ptr<test::EventLog> events_ = std::make_shared<test::EventLog>();
  Lines lines_;
};

TEST_F(SetupHook, RunsItsStepsInOrderAndTheGuardedOnesOnce) {
  // With shortcut_created already true the hook leaves the desktop alone, which keeps this test to
  // the other steps.
  test::write_text(config_file(), R"({"username":"Steve_1","memory_mb":4096,"width":1280,"height":720,"game_dir":null,)"
                     R"("send_crash_reports":false,"shortcut_created":true})");
  // game_dir is null, so the folder follows from the temporary home and has to be computed.
  const std::string game_dir = resolve_game_dir(load_user_config()).string();
  std::string log = run_hook();
  EXPECT_EQ(events_->calls(), (std::vector<std::string>{"crash reports off", "system report Steve_1", "whitelist",
                                                   "anticheat Steve_1 " + game_dir, "tray", "close handler"}));
  EXPECT_NE(log.find("Tarvelin: [Tray] Значок в трее не создан: no tray host here"), std::string::npos) << log;

  // A second run repeats the unguarded steps only.
  events_->clear();
  run_hook();
  // The system report, the anticheat monitor and the tray are the guarded steps, so they are
  // missing here.
  EXPECT_EQ(events_->calls(), (std::vector<std::string>{"crash reports off", "whitelist", "close handler"}));
}

TEST_F(SetupHook, MaximisesTheWindowOnlyWhenTheLiveSettingsAskForIt) {
  test::write_text(config_file(), R"({"username":"","memory_mb":4096,"width":1280,"height":720,"game_dir":null,"shortcut_created":true})");
  for (bool maximised : {false, true}) {
    apply_live_settings(nlohmann::json{{"launch", {{"start_maximized", maximised}}}});
    events_->clear();
    run_hook();
    const auto calls = events_->calls();
    ASSERT_FALSE(calls.empty());
    // Maximising comes before everything else when asked for, which moves the crash report call
    // from index 0 to index 1.
    EXPECT_EQ(calls.front() == "maximize", maximised) << calls.front();
    EXPECT_EQ(calls[maximised ? 1 : 0], "crash reports on");
  }
  LIVE_SETTINGS.store(std::nullopt);
}

TEST_F(SetupHook, CopiesTheCrashReportChoiceIntoTheTelemetryFlag) {
  StartupTasks tasks;
  // Only this task is the real one; the others are not set, and the hook has to cope with that.
  tasks.set_crash_reports_enabled = default_startup_tasks().set_crash_reports_enabled;
  set_startup_tasks(std::move(tasks));
  for (bool enabled : {false, true}) {
    test::write_text(config_file(), std::string(R"({"username":"","memory_mb":4096,"width":1280,"height":720,"game_dir":null,)") +
                           R"("shortcut_created":true,"send_crash_reports":)" + (enabled ? "true" : "false") + "}");
    // Starts from the opposite value, so the check can pass only if the hook writes the flag.
    utils::CRASH_REPORTS_ENABLED = !enabled;
    run_hook();
    EXPECT_EQ(utils::CRASH_REPORTS_ENABLED.load(), enabled);
  }
}

TEST_F(SetupHook, FirstStartWritesTheShortcutAndRemembersIt) {
  fs::create_directories(desktop());
  std::string log = run_hook();
  auto exe = executable_text();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(test::read_text(shortcut()), shortcut_content(*exe));
  EXPECT_NE(log.find("Tarvelin: [Shortcut] Ярлык создан: " + shortcut().string()), std::string::npos) << log;
  EXPECT_TRUE(load_user_config().shortcut_created);
  // The line break and two spaces show that the file is written indented.
  EXPECT_NE(test::read_text(config_file()).find("\n  \"shortcut_created\": true"), std::string::npos);

  // Once remembered, a deleted shortcut is not made again at start.
  fs::remove(shortcut());
  run_hook();
  EXPECT_FALSE(fs::exists(shortcut()));
}

TEST_F(SetupHook, AShortcutAlreadyThereIsLeftUntouchedButStillRemembered) {
  test::write_text(shortcut(), "the player's own");
  // The time is compared as well, because a rewrite with the same bytes would pass the text check.
  const auto before = fs::last_write_time(shortcut());
  run_hook();
  EXPECT_EQ(test::read_text(shortcut()), "the player's own");
  EXPECT_EQ(fs::last_write_time(shortcut()), before);
  EXPECT_TRUE(load_user_config().shortcut_created);
}

TEST_F(SetupHook, AnUnreadableSettingsFileIsNeverReplacedByDefaults) {
  // The bytes FF and FE never occur in UTF-8, so the file cannot be read as settings.
  const std::string not_utf8 = "{\"username\":\"\xff\xfe\"}";
  test::write_text(config_file(), not_utf8);
  fs::create_directories(desktop());
  std::string log = run_hook();
  EXPECT_EQ(test::read_text(config_file()), not_utf8);
  // The shortcut is still made; only remembering it fails, since saving would put defaults over
  // the player's file.
  EXPECT_TRUE(fs::exists(shortcut()));
  EXPECT_NE(log.find("[Shortcut] Не удалось запомнить отметку: "), std::string::npos) << log;
}

TEST(UpdateLeftovers, AreRemovedAndOnesThatCannotGoStay) {
  test::TempHome home;
  const fs::path folder = home.root() / "bin";
  test::write_text(folder / "Tarvelin.update.old", "previous");
  // A folder that is not empty cannot be deleted as a file, like a leftover still in use.
  test::write_text(folder / "Tarvelin.update.new" / "inside", "busy");
  test::write_text(folder / "Tarvelin", "running");

  std::vector<std::string> lines;
  {
    log::ScopedCapture capture([&](log::Level level, std::string_view, std::string_view message) {
      // Any level other than Info or Debug becomes a question mark and fails the comparisons
      // below.
      lines.push_back(std::string(level == log::Level::Info ? "INFO " : level == log::Level::Debug ? "DEBUG " : "? ") +
                      std::string(message));
    });
    remove_update_leftovers_in(folder);
  }
  EXPECT_FALSE(fs::exists(folder / "Tarvelin.update.old"));
  EXPECT_TRUE(fs::exists(folder / "Tarvelin.update.new"));
  EXPECT_TRUE(fs::exists(folder / "Tarvelin"));
  // One line for each leftover and none for the program itself, which must not be touched.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO [Update] Удалён остаток обновления: " + (folder / "Tarvelin.update.old").string());
  // rfind from position 0 tests for a prefix; the reason in brackets comes after it and is left
  // unchecked.
  EXPECT_EQ(lines[1].rfind("DEBUG [Update] " + (folder / "Tarvelin.update.new").string() + " пока занят (", 0), 0u)
      << lines[1];
}

TEST(ShortcutContent, IsFourCrlfLinesWithTheUrlInSlashForm) {
  EXPECT_EQ(shortcut_content("C:\\Games\\Launcher\\Play.exe"),
            "[InternetShortcut]\r\nURL=file:///C:/Games/Launcher/Play.exe\r\n"
            "IconFile=C:\\Games\\Launcher\\Play.exe\r\nIconIndex=0\r\n");
  // The path's own leading slash follows the three of the prefix, hence four. IconFile keeps the
  // path as given, as the backslashes above show.
  EXPECT_EQ(shortcut_content("/opt/tarvelin/Tarvelin"),
            "[InternetShortcut]\r\nURL=file:////opt/tarvelin/Tarvelin\r\nIconFile=/opt/tarvelin/Tarvelin\r\nIconIndex=0\r\n");
}

}  // namespace
}  // namespace tarvelin
