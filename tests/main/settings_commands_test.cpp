/*
 * Calls the settings commands by name through the test dispatcher helper and checks the JSON or
 * error text they answer, together with the files they leave behind. Tests that touch files create
 * a temporary home first, so the settings file and the notice marker start out absent. Live
 * settings and the last error are shared by the whole process, so the tests that change them put
 * them back or clear them before they end.
 */
#include "main/settings_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json_record.hpp"
#include "launcher/config.hpp"
#include "launcher/live_memory.hpp"
#include "launcher/remote_config.hpp"
#include "main/dispatcher.hpp"
#include "main/last_error.hpp"
#include "support/command_call.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Tests plant files here and look for results here, so the name has to match the folder the
// commands use; otherwise planted files would go unread.
fs::path config_dir(const test::TempHome& home) { return home.config_home() / "com.corvanta.tarvelin"; }

// Every command here is synchronous: it has answered when dispatch returns.
TEST(SettingsCommands, GetConfigAnswersTheCleanedRecordWithAllTenKeys) {
  test::TempHome home;
  auto fresh = test::call_command("get_config");
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(*fresh, (json{{"username", ""},
                          {"memory_mb", default_memory_mb()},
                          {"memory_manual", false},
                          {"width", 1280},
                          {"height", 720},
                          {"game_dir", nullptr},
                          {"fullscreen", false},
                          {"send_crash_reports", true},
                          {"security_notice_accepted", false},
                          {"shortcut_created", false}}));
  // Asking for the settings must not create the file; the defaults are answered without being
  // saved.
  EXPECT_FALSE(fs::exists(config_dir(home) / "config.json"));
  // The page sees the members in the record's own order, not sorted.
  auto ordered = test::call_command_waiting("get_config");
  ASSERT_TRUE(ordered) << ordered.error();
  // Comparing json objects ignores the order of members, so the order is checked on the dumped
  // text.
  EXPECT_EQ(ordered->dump(), ::tarvelin::json::to_string(load_user_config()));
  EXPECT_TRUE(ordered->dump().starts_with(R"({"username":"","memory_mb":)")) << ordered->dump();

  // Three planted values break a rule: the name loses its exclamation mark, width 3000 comes down
  // to 1920 and height 100 goes up to 600. Members left out of the file are filled in, so ten
  // still come back.
  test::write_text(config_dir(home) / "config.json",
      R"({"username":"Player!","memory_mb":8000,"width":3000,"height":100,"game_dir":"/g"})");
  auto cleaned = test::call_command("get_config");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ((*cleaned)["username"], "Player");
  EXPECT_EQ((*cleaned)["width"], 1920);
  EXPECT_EQ((*cleaned)["height"], 600);
  EXPECT_EQ((*cleaned)["game_dir"], "/g");
  EXPECT_EQ(cleaned->size(), 10u);
}

TEST(SettingsCommands, SaveConfigChecksItsArgumentAndSaves) {
  test::TempHome home;
  const fs::path file = config_dir(home) / "config.json";
  struct Bad {
    const char* what;
    json args;
    std::string error;
  };
  // The rows fail at different depths: no config key at all, a field missing inside the record,
  // and a field of the wrong type. The last row's width of 1 is not what gets reported.
  const std::vector<Bad> bad = {
      {"no config", json::object(),
       "invalid args `config` for command `save_config`: command save_config missing required key config"},
      {"config without width", json{{"config", {{"username", "abc"}, {"memory_mb", 6000}, {"height", 720}}}},
       "invalid args `config` for command `save_config`: missing field `width`"},
      {"memory as text", json{{"config", {{"username", "abc"}, {"memory_mb", "6000"}, {"width", 1}, {"height", 720}}}},
       "invalid args `config` for command `save_config`: invalid type: string \"6000\", expected u32"},
  };
  for (const auto& c : bad) {
    auto r = test::call_command("save_config", c.args);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    // A rejected argument must leave nothing on disk, so the check has to come before the write.
    EXPECT_FALSE(fs::exists(file)) << c.what;
  }

  // Width 5000 is saved as 1920, so the record is cleaned on the way in, and a member the record
  // does not know does not fail the call.
  auto ok = test::call_command("save_config", json{{"config",
                                      {{"username", "Steve"},
                                       {"memory_mb", 7000},
                                       {"memory_manual", true},
                                       {"width", 5000},
                                       {"height", 720},
                                       {"unknown", {1, 2}}}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, json(nullptr));
  auto saved = read_user_config(test::read_text(file));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->username, "Steve");
  EXPECT_EQ(saved->memory_mb, 7000u);
  EXPECT_EQ(saved->width, 1920u);
  // Saving also updates the value held in memory, not just the file.
  EXPECT_EQ(CURRENT_MEMORY_MB.load(), 7000u);

  // A failed save answers its text.
  fs::remove(file);
  // A folder that is not empty cannot be replaced by a file, which forces the save to fail. The
  // saved file has to go first, because no folder can be made beneath a regular file.
  fs::create_directories(file / "inside");
  auto failed = test::call_command("save_config", json{{"config", {{"username", "abc"}, {"memory_mb", 6000}, {"width", 900}, {"height", 700}}}});
  ASSERT_FALSE(failed);
  // Only this part is matched, since the rest of the message depends on the system.
  EXPECT_NE(failed.error().find("(os error"), std::string::npos) << failed.error();
}

// The page's save over a settings file the launcher could not read keeps the player's bytes.
TEST(SettingsCommands, SaveConfigOverAnUnreadableFileKeepsItsBytes) {
  test::TempHome home;
  const fs::path file = config_dir(home) / "config.json";
  // The name is not valid UTF-8: CF opens a two-byte sequence, but F0 cannot continue it.
  const std::string bytes = "{\"username\":\"\xCF\xF0\xE8\xE2\xE5\xF2\",\"memory_mb\":8000,\"width\":1600,\"height\":900}";
  fs::create_directories(file.parent_path());
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
  // command runs.
  std::ofstream(file, std::ios::binary) << bytes;
  auto ok = test::call_command("save_config",
                               json{{"config", {{"username", "Steve"}, {"memory_mb", 6000}, {"width", 900}, {"height", 700}}}});
  ASSERT_TRUE(ok) << ok.error();
  std::ifstream aside(config_dir(home) / "config.json.corrupt", std::ios::binary);
  // The old file is kept whole under the .corrupt name, while the new record takes its usual
  // place.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), bytes);
  EXPECT_EQ(load_user_config().username, "Steve");
}

TEST(SettingsCommands, RemoteConfigIsTheFileOrTheDefaults) {
  test::TempHome home;
  auto defaults = test::call_command("get_remote_config");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, json::parse(remote_config_to_json(default_remote_config())));
  EXPECT_EQ(defaults->size(), 18u);

  // Only two members are given; enable_news below still has a value, so a partial file is
  // completed rather than refused.
  test::write_text(config_dir(home) / "remote_settings.json", R"({"server_host":"mc.example","server_port":25565})");
  auto read = test::call_command("get_remote_config");
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["server_host"], "mc.example");
  EXPECT_EQ((*read)["server_port"], 25565);
  EXPECT_EQ((*read)["enable_news"], true);
}

TEST(SettingsCommands, MemoryInfoWithBuiltInAndLiveBounds) {
  test::TempHome home;
  auto built_in = test::call_command("get_memory_info");
  ASSERT_TRUE(built_in);
  const std::uint64_t total = system_total_memory_mb();
  EXPECT_GT(total, 0u);
  // The default depends on the machine, so the expected value is worked out from its memory: with
  // 8192 MB it is 5120, from 16384 MB up it is 6144.
  EXPECT_EQ(*built_in, (json{{"min_mb", 3584},
                             {"optimal_min_mb", 6144},
                             {"optimal_max_mb", 8192},
                             {"max_mb", 12288},
                             {"default_mb", total < 16384 ? 5120 : 6144},
                             {"system_total_mb", total}}));

  // With a high_system_mb of 0 any machine counts as a large one, so the expected default is 7000
  // and not 4096.
  MemoryTuning live{.min_mb = 2048, .max_mb = 16384, .default_mb = 4096, .high_system_mb = 0,
                    .high_system_default_mb = 7000, .optimal_min_mb = 5000, .optimal_max_mb = 9000};
  test::ScopedLiveMemory limits(live);
  EXPECT_EQ(memory_info(), (MemoryInfo{2048, 5000, 9000, 16384, 7000, static_cast<std::uint32_t>(total)}));
  EXPECT_EQ(tarvelin::json::to_string(memory_info()),
            std::string(R"({"min_mb":2048,"optimal_min_mb":5000,"optimal_max_mb":9000,"max_mb":16384,"default_mb":7000,)") +
                R"("system_total_mb":)" + std::to_string(total) + "}");
}

TEST(SettingsCommands, MemoryInfoFollowsAnAppliedLiveDocument) {
  test::TempHome home;
  auto previous = LIVE_SETTINGS.read();
  apply_live_settings(json::parse(R"({"memory":{"min_mb":2048,"max_mb":10000,"optimal_max_mb":20000}})"));
  auto info = test::call_command("get_memory_info");
  // Put back before the assertions: a failed ASSERT leaves the test at once and would hand the
  // changed settings to later tests.
  LIVE_SETTINGS.store(previous);
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["min_mb"], 2048);
  EXPECT_EQ((*info)["max_mb"], 10000);
  // The document does not name this one, so the built-in 6144 stays; it already lies between 2048
  // and 10000.
  EXPECT_EQ((*info)["optimal_min_mb"], 6144);
  EXPECT_EQ((*info)["optimal_max_mb"], 10000);  // cleaned into the bounds
}

// Either sign of acceptance is enough. In the settings only row the question itself has a side
// effect: it creates the marker.
TEST(SettingsCommands, NoticeAcceptanceTable) {
  struct Case {
    const char* what;
    bool marker;
    bool in_settings;
    bool accepted;
    bool marker_after;
  };
  for (const auto& c : {Case{"marker only", true, false, true, true}, Case{"settings only", false, true, true, true},
                        Case{"neither", false, false, false, false}, Case{"both", true, true, true, true}}) {
    test::TempHome home;
    const fs::path marker = config_dir(home) / ".notice_accepted";
    // The planted marker is empty, so its existence counts and not its content.
    if (c.marker) test::write_text(marker, "");
    test::write_text(config_dir(home) / "config.json",
        std::string(R"({"username":"abc","memory_mb":6000,"width":1280,"height":720,"security_notice_accepted":)") +
            (c.in_settings ? "true}" : "false}"));
    auto r = test::call_command("is_notice_accepted");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, json(c.accepted)) << c.what;
    EXPECT_EQ(fs::exists(marker), c.marker_after) << c.what;
    // Content is checked only where the command made the marker itself.
    if (!c.marker && c.marker_after) {
      EXPECT_EQ(test::read_text(marker), "1") << c.what;
    }
  }
}

TEST(SettingsCommands, MarkNoticeAcceptedWritesTheMarkerOnly) {
  test::TempHome home;
  auto r = test::call_command("mark_notice_accepted");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json(nullptr));
  EXPECT_EQ(test::read_text(config_dir(home) / ".notice_accepted"), "1");
  EXPECT_FALSE(fs::exists(config_dir(home) / "config.json"));
  EXPECT_EQ(test::call_command("is_notice_accepted").value(), json(true));

  // No config folder: the error text reaches the page, and the check says "not accepted".
  test::TempHome blocked;
  // A plain file in place of the config folder leaves nowhere to create the marker.
  test::write_text(config_dir(blocked), "a file");
  auto failed = test::call_command("mark_notice_accepted");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("(os error"), std::string::npos) << failed.error();
  EXPECT_EQ(test::call_command("is_notice_accepted").value(), json(false));
}

TEST(SettingsCommands, LastErrorIsEmptyUntilOneIsStored) {
  // The slot belongs to the process, so damage done by another test is a reason to skip, not a
  // failure here.
  if (LAST_ERROR.poisoned()) GTEST_SKIP() << "an earlier test in this process poisoned the slot";
  // Clears what an earlier test may have stored; the same call at the end does this for later
  // tests.
  LAST_ERROR.store(std::nullopt);
  // With nothing stored the page gets an empty string, not null.
  EXPECT_EQ(test::call_command("get_last_error").value(), json(""));
  set_last_error("Java не найдена");
  EXPECT_EQ(test::call_command("get_last_error").value(), json("Java не найдена"));
  LAST_ERROR.store(std::nullopt);
}

}  // namespace
}  // namespace tarvelin
