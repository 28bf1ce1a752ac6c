/*
 * Checks how user settings are read, cleaned, saved and set aside when damaged, and how the
 * default memory and the game folder are worked out. Tests that touch the disk build a TempHome
 * first, plant or save a file under it, then compare the returned state, the record and the bytes
 * left behind. Warnings collects the module's log lines where their number or wording matters.
 * ScopedLiveMemory changes the memory bounds for one scope, while CURRENT_MEMORY_MB is shared by
 * the whole process and is set to a known value before it is checked.
 */
#include "launcher/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "launcher/live_memory.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

// These helpers spell the expected paths out without calling the path functions under test, so a
// wrong path there shows up here as a missing file.
fs::path config_dir(const test::TempHome& home) { return home.config_home() / "com.corvanta.tarvelin"; }
fs::path config_file(const test::TempHome& home) { return config_dir(home) / "config.json"; }

// WARN lines of the settings module while alive.
struct Warnings {
  // Guards lines, which the capture callback appends to and take() copies.
  std::mutex mutex;
  std::vector<std::string> lines;
  // Declared last so that it is built after, and destroyed before, the mutex and the lines its
  // callback uses.
  log::ScopedCapture capture{[this](log::Level level, std::string_view target, std::string_view message) {
    if (target != "Tarvelin::launcher::config") return;
    std::lock_guard lock(mutex);
    // Other levels are kept under their own prefix, so a message logged at the wrong level breaks
    // the comparison instead of vanishing.
    lines.push_back(cat(level == log::Level::Warn ? "WARN " : "OTHER ", message));
  }};
  // Returns a copy and clears nothing, so a second call gives the earlier lines again.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The default window size lies within the allowed range, so cleaning leaves it alone. With manual
// left false the memory counts as automatic and may be raised to the machine's default.
UserConfig record(std::string name, std::uint32_t memory, bool manual = false, std::uint32_t width = 1280,
                  std::uint32_t height = 720) {
  UserConfig c;
  c.username = std::move(name);
  c.memory_mb = memory;
  c.memory_manual = manual;
  c.width = width;
  c.height = height;
  return c;
}

// Holds all ten keys, with each boolean set opposite to the value it takes when its key is
// missing.
constexpr std::string_view kFull =
    R"({"username":"Steve_1","memory_mb":6144,"memory_manual":true,"width":1600,"height":900,)"
    R"("game_dir":"/games/mc","fullscreen":true,"send_crash_reports":false,)"
    R"("security_notice_accepted":true,"shortcut_created":true})";

// Reading judges form, not ranges: a one-letter username and a 2 by 3 window are accepted here,
// and it is sanitize_user_config that applies the limits.
TEST(UserConfigReading, StrictRulesTable) {
  struct Case {
    const char* what;
    std::string text;
    bool readable;
  };
  // Required are username, memory_mb, width and height, with exact key case. 5120.0 is refused
  // although its value is whole, 4294967296 is one past the largest 32-bit number, and a repeated
  // key is an error, not a case of the last one winning. Null is accepted for game_dir but not for
  // username.
  const std::vector<Case> cases = {
      {"every key", std::string(kFull), true},
      {"only the required keys", R"({"username":"a","memory_mb":1,"width":2,"height":3})", true},
      {"white space around", " \t\r\n{\"username\":\"a\",\"memory_mb\":1,\"width\":2,\"height\":3}\n ", true},
      {"unknown keys of any type", R"({"x":{"y":[1,null]},"z":null,"username":"a","memory_mb":1,"width":2,"height":3})", true},
      {"game_dir null", R"({"username":"a","memory_mb":1,"width":2,"height":3,"game_dir":null})", true},
      {"empty text", "", false},
      {"blank text", "  \n", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"username\":\"a\",\"memory_mb\":1,\"width\":2,\"height\":3}", false},
      {"memory as a fraction", R"({"username":"a","memory_mb":5120.0,"width":2,"height":3})", false},
      {"negative memory", R"({"username":"a","memory_mb":-1,"width":2,"height":3})", false},
      {"memory above 32 bits", R"({"username":"a","memory_mb":4294967296,"width":2,"height":3})", false},
      {"memory as text", R"({"username":"a","memory_mb":"5120","width":2,"height":3})", false},
      {"username null", R"({"username":null,"memory_mb":1,"width":2,"height":3})", false},
      {"game_dir as a number", R"({"username":"a","memory_mb":1,"width":2,"height":3,"game_dir":5})", false},
      {"boolean as number", R"({"username":"a","memory_mb":1,"width":2,"height":3,"fullscreen":1})", false},
      {"width missing", R"({"username":"a","memory_mb":1,"height":3})", false},
      {"username missing", R"({"memory_mb":1,"width":2,"height":3})", false},
      {"key given twice", R"({"username":"a","memory_mb":1,"width":2,"height":3,"width":4})", false},
      {"key in other case only", R"({"username":"a","memory_mb":1,"Width":2,"height":3})", false},
      {"second value after the object", R"({"username":"a","memory_mb":1,"width":2,"height":3} {})", false},
      {"top level array", R"(["a",1,2,3])", false},
  };
  for (const auto& c : cases) {
    auto r = read_user_config(c.text);
    // The error may be read only when there is no record, hence the choice inside the message.
    EXPECT_EQ(r.has_value(), c.readable) << c.what << (r ? "" : ": " + r.error());
  }

  // Missing optional keys become false or absent, except send_crash_reports, which becomes true.
  auto minimal = read_user_config(R"({"username":"a","memory_mb":1,"width":2,"height":3})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->memory_manual);
  EXPECT_FALSE(minimal->fullscreen);
  EXPECT_TRUE(minimal->send_crash_reports);
  EXPECT_FALSE(minimal->security_notice_accepted);
  EXPECT_FALSE(minimal->shortcut_created);
  EXPECT_FALSE(minimal->game_dir);
}

TEST(UserConfigWriting, PrettyFormOnDiskIsExact) {
  test::TempHome home;
  UserConfig c;
  c.username = "Steve_1";
  c.memory_mb = 6144;
  c.memory_manual = true;
  c.width = 1600;
  c.height = 900;
  c.fullscreen = true;
  ASSERT_TRUE(save_user_config(c));
  // Fixes the key order, the two-space indent, an absent folder written as null, and no line break
  // after the closing brace. Other tests compare the file with user_config_pretty, so this is
  // where the form itself is pinned down.
  EXPECT_EQ(test::read_text(config_file(home)),
            "{\n"
            "  \"username\": \"Steve_1\",\n"
            "  \"memory_mb\": 6144,\n"
            "  \"memory_manual\": true,\n"
            "  \"width\": 1600,\n"
            "  \"height\": 900,\n"
            "  \"game_dir\": null,\n"
            "  \"fullscreen\": true,\n"
            "  \"send_crash_reports\": true,\n"
            "  \"security_notice_accepted\": false,\n"
            "  \"shortcut_created\": false\n"
            "}");
  EXPECT_FALSE(fs::exists(config_dir(home) / "config.json.tmp"));

  // Cyrillic letters go to disk as plain UTF-8, while the quotes and the backslash are escaped.
  // Loading must give the same path back.
  c.game_dir = "/игры/\"mc\"\\x";
  ASSERT_TRUE(save_user_config(c));
  EXPECT_NE(test::read_text(config_file(home)).find("  \"game_dir\": \"/игры/\\\"mc\\\"\\\\x\",\n"), std::string::npos);
  EXPECT_EQ(load_user_config().game_dir, c.game_dir);
}

TEST(UserConfigLoading, NoFileGivesDefaultsQuietlyAndCreatesNothing) {
  test::TempHome home;
  Warnings warnings;
  auto loaded = load_user_config_reporting();
  EXPECT_EQ(loaded.state, ConfigFileState::missing);
  EXPECT_EQ(loaded.config, default_user_config());
  EXPECT_EQ(loaded.config.username, "");
  EXPECT_EQ(loaded.config.width, 1280u);
  EXPECT_EQ(loaded.config.height, 720u);
  EXPECT_TRUE(loaded.config.send_crash_reports);
  EXPECT_FALSE(loaded.config.game_dir);
  // The default depends on the machine's memory, so it is compared with the function's result and
  // not with a fixed number.
  EXPECT_EQ(loaded.config.memory_mb, default_memory_mb());
  EXPECT_TRUE(warnings.take().empty());
  EXPECT_FALSE(fs::exists(config_file(home)));
  // Asking for a path made the folder.
  EXPECT_TRUE(fs::is_directory(config_dir(home)));
}

TEST(UserConfigPaths, TheConfigFolderIsMadeWithItsParentsWhenAskedFor) {
  test::TempHome home;  // restores XDG_CONFIG_HOME when it ends
  // None of these three folders exists yet, so a call that made only the last level would fail.
  const fs::path roaming = home.root() / "deep" / "er" / "roaming";
  setenv("XDG_CONFIG_HOME", roaming.c_str(), 1);
  auto dir = app_config_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, roaming / "com.corvanta.tarvelin");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(user_config_path().value(), *dir / "config.json");
  EXPECT_EQ(remote_settings_path().value(), *dir / "remote_settings.json");
}

TEST(UserConfigLoading, DamagedFileIsSetAsideWithItsContentAndDefaultsUsed) {
  // Each text is valid UTF-8 that does not read as settings, which is what separates set_aside
  // from unreadable. An empty file counts as damaged, not as missing.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty file", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"username\":\"abc\",\"memory_mb\":6000,\"width\":900,\"height\":700}"},
      {"memory as 5120.0", R"({"username":"abc","memory_mb":5120.0,"width":900,"height":700})"},
      {"no width", R"({"username":"abc","memory_mb":6000,"height":700})"},
      {"truncated", R"({"username":"abc","memory_)"},
  };
  for (const auto& [what, text] : cases) {
    test::TempHome home;
    // There is a single place for the copy: a newer damaged file replaces the older copy.
    test::write_text(config_dir(home) / "config.json.corrupt", "older copy");
    test::write_text(config_file(home), text);
    Warnings warnings;
    auto loaded = load_user_config_reporting();
    EXPECT_EQ(loaded.state, ConfigFileState::set_aside) << what;
    EXPECT_EQ(loaded.config, default_user_config()) << what;
    EXPECT_EQ(test::read_text(config_dir(home) / "config.json.corrupt"), text) << what;
    EXPECT_FALSE(fs::exists(config_file(home))) << what;
    auto lines = warnings.take();
    ASSERT_EQ(lines.size(), 1u) << what;
    // The reason between the brackets differs from case to case, so only the text around it is
    // compared.
    EXPECT_TRUE(lines[0].starts_with(cat("WARN [Config] ", config_file(home).string(), " повреждён ("))) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(cat(". Копия сохранена в ", (config_dir(home) / "config.json.corrupt").string(),
                                       ", применены значения по умолчанию")))
        << lines[0];
  }
}

TEST(UserConfigLoading, DamagedFileThatCannotBeMovedIsNeverWrittenOver) {
  test::TempHome home;
  const std::string text = R"({"username":"abc","memory_mb":5120.0,"width":900,"height":700})";
  test::write_text(config_file(home), text);
  // A folder holding something where the copy should go makes the move fail.
  test::write_text(config_dir(home) / "config.json.corrupt" / "keep", "x");
  MemoryTuning odd;
  // Both built-in defaults, 5120 and 6144, lie above 4000, so the default record is changed on any
  // machine.
  odd.max_mb = 4000;  // the default record's memory gets cleaned, tempting a write-back
  test::ScopedLiveMemory limits(odd);
  Warnings warnings;
  auto loaded = load_user_config_reporting();
  EXPECT_EQ(loaded.state, ConfigFileState::corrupt_kept);
  // The caller must respect this flag: the damaged file is still in place and is the only copy of
  // the user's data.
  EXPECT_FALSE(loaded.may_replace_file());
  EXPECT_EQ(loaded.config.memory_mb, 4000u);
  EXPECT_EQ(test::read_text(config_file(home)), text);
  EXPECT_EQ(warnings.take().size(), 1u);
}

TEST(UserConfigLoading, UnreadableFileIsLeftUntouchedAndReportedSo) {
  // Bytes that are not UTF-8 inside otherwise valid JSON, and a folder where the file
  // should be: neither may be moved, rewritten or replaced by an automatic save.
  struct Case {
    const char* what;
    bool folder;
  };
  for (const Case c : {Case{"not UTF-8", false}, Case{"a folder", true}}) {
    test::TempHome home;
    // The bytes FF and FE never occur in UTF-8. A hex escape swallows every hex digit after it, so
    // the letter that follows matters: the v ends this one, while a letter from a to f would
    // become part of it.
    const std::string bytes = "{\"username\":\"St\xFF\xFEve\",\"memory_mb\":8000,\"width\":1600,\"height\":900}";
    if (c.folder) {
      // A folder under the file's name makes the read itself fail, before there is any content to
      // judge.
      fs::create_directories(config_file(home));
    } else {
      test::write_text(config_file(home), bytes);
    }
    // Bounds under which the default record's memory would be cleaned, so a careless load
    // would write it back.
    MemoryTuning odd;
    odd.max_mb = 4000;
    test::ScopedLiveMemory limits(odd);
    Warnings warnings;
    auto loaded = load_user_config_reporting();
    EXPECT_EQ(loaded.state, ConfigFileState::unreadable) << c.what;
    EXPECT_FALSE(loaded.may_replace_file()) << c.what;
    // The defaults are still cleaned in memory, from 5120 or 6144 down to 4000; only the
    // write-back is held off.
    EXPECT_EQ(loaded.config.memory_mb, 4000u) << c.what;
    EXPECT_EQ(loaded.config.username, "") << c.what;
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(config_file(home))) << c.what;
    } else {
      EXPECT_EQ(test::read_text(config_file(home)), bytes) << c.what;
    }
    EXPECT_FALSE(fs::exists(config_dir(home) / "config.json.corrupt")) << c.what;
    EXPECT_FALSE(fs::exists(config_dir(home) / "config.json.tmp")) << c.what;
    // Comparing the whole list also demands that there is exactly one line and that its level is
    // Warn.
    EXPECT_EQ(warnings.take(), std::vector<std::string>{cat("WARN [Config] Не удалось прочитать ", config_file(home).string(),
                                                            ", берутся значения по умолчанию")})
        << c.what;
  }
}

// A save never replaces a settings file that does not read as settings: the file is moved to
// "config.json.corrupt" first, bytes intact, with a WARN; when it cannot be moved the save is
// refused and the file stays.
TEST(UserConfigSaving, AFileThatDoesNotReadAsSettingsIsSetAsideFirst) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A load leaves the first of these in place as unreadable, but a save has to put a new file
  // there, so it moves the old one aside first.
  const Case cases[] = {
      {"not UTF-8", "{\"username\":\"St\xFF\xFEve\",\"memory_mb\":8000,\"width\":1600,\"height\":900}"},
      {"damaged after the load", "{\"username\":\"Steve\",\"memory_mb\":"},
      {"not settings", "[1,2,3]"},
  };
  for (const Case& c : cases) {
    test::TempHome home;
    test::write_text(config_file(home), c.bytes);
    UserConfig config = default_user_config();
    config.username = "Alex";
    Warnings warnings;
    ASSERT_TRUE(save_user_config(config)) << c.what;
    // The copy must match byte for byte, so the file has to be moved or copied raw, without
    // passing through any decoding.
    EXPECT_EQ(test::read_text(config_dir(home) / "config.json.corrupt"), c.bytes) << c.what;
    auto saved = read_user_config(test::read_text(config_file(home)));
    ASSERT_TRUE(saved) << c.what;
    EXPECT_EQ(saved->username, "Alex") << c.what;
    EXPECT_EQ(warnings.take(), std::vector<std::string>{cat("WARN [Config] ", config_file(home).string(),
                                                            " не читается. Копия сохранена в ",
                                                            (config_dir(home) / "config.json.corrupt").string(),
                                                            " перед сохранением новых настроек")})
        << c.what;
  }

  test::TempHome home;
  const std::string bytes = "{\"username\":\"\xFF\"}";
  test::write_text(config_file(home), bytes);
  // A folder that is not empty stands where the copy should go, so the save must give up before it
  // touches config.json.
  test::write_text(config_dir(home) / "config.json.corrupt" / "keep", "x");  // the move fails
  auto refused = save_user_config(default_user_config());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Не удалось отложить нечитаемый ")) << refused.error();
  EXPECT_EQ(test::read_text(config_file(home)), bytes);

  // A readable file is simply replaced.
  test::TempHome fine;
  // This home is built while the earlier one still exists, so the saves below land in the newer
  // one. An ordinary second save must leave no copy behind.
  UserConfig first = default_user_config();
  first.username = "First";
  ASSERT_TRUE(save_user_config(first));
  first.username = "Second";
  ASSERT_TRUE(save_user_config(first));
  EXPECT_EQ(load_user_config().username, "Second");
  EXPECT_FALSE(fs::exists(config_dir(fine) / "config.json.corrupt"));
}

TEST(UserConfigLoading, OnlyAChangedMemoryIsWrittenBack) {
  test::TempHome home;
  const std::uint32_t automatic = default_memory_mb();
  struct Case {
    const char* what;
    std::string text;
    std::uint32_t memory;
    std::uint32_t width, height;
    bool rewritten;
  };
  // Out-of-range memory is corrected in the record and on disk: automatic 4096 becomes the
  // machine's default, manual 2048 rises to the minimum of 3584, and 20000 falls to 12288. The
  // last row corrects 640 by 2000 to 800 by 1080 in the record alone, because its memory of 8000
  // needs no change.
  const std::vector<Case> cases = {
      {"automatic 4096", R"({"username":"abc","memory_mb":4096,"width":1280,"height":720})", automatic, 1280, 720, true},
      {"manual 2048", R"({"username":"abc","memory_mb":2048,"memory_manual":true,"width":1280,"height":720})", 3584, 1280,
       720, true},
      {"automatic 20000", R"({"username":"abc","memory_mb":20000,"width":1280,"height":720})", 12288, 1280, 720, true},
      {"width and height only", R"({"username":"abc","memory_mb":8000,"width":640,"height":2000})", 8000, 800, 1080,
       false},
  };
  for (const auto& c : cases) {
    test::write_text(config_file(home), c.text);
    auto loaded = load_user_config_reporting();
    EXPECT_EQ(loaded.state, ConfigFileState::read) << c.what;
    EXPECT_EQ(loaded.config.memory_mb, c.memory) << c.what;
    EXPECT_EQ(loaded.config.width, c.width) << c.what;
    EXPECT_EQ(loaded.config.height, c.height) << c.what;
    std::string on_disk = test::read_text(config_file(home));
    if (c.rewritten) {
      // A rewrite stores the whole cleaned record in the pretty form, not just the new memory
      // value.
      EXPECT_EQ(on_disk, user_config_pretty(loaded.config)) << c.what;
    } else {
      EXPECT_EQ(on_disk, c.text) << c.what;
    }
  }
}

TEST(UserConfigCleaning, Table) {
  const std::uint32_t automatic = default_memory_mb();
  struct Case {
    const char* what;
    std::string name_in, name_out;
    bool manual;
    std::uint32_t memory_in, memory_out;
    std::uint32_t width_in, height_in, width_out, height_out;
  };
  // Names lose every character but ASCII letters, digits and the underscore, so "Ив_an-42!"
  // becomes "_an42"; they are then cut to 16, and fewer than three left gives an empty name. A
  // manual memory is only held between 3584 and 12288, so 4000 stays, while an automatic 4096 is
  // raised to the default. Width is held to 800 through 1920 and height to 600 through 1080.
  const std::vector<Case> cases = {
      {"non-ASCII and punctuation dropped", "Ив_an-42!", "_an42", false, 6000, 6000, 1280, 720, 1280, 720},
      {"two letters become empty", "ab", "", false, 6000, 6000, 1280, 720, 1280, 720},
      {"three kept", "a_1", "a_1", false, 6000, 6000, 1280, 720, 1280, 720},
      {"twenty keep sixteen", "abcdefghijklmnopqrst", "abcdefghijklmnop", false, 6000, 6000, 1280, 720, 1280, 720},
      {"automatic below default", "abc", "abc", false, 4096, automatic, 1280, 720, 1280, 720},
      {"automatic above max", "abc", "abc", false, 20000, 12288, 1280, 720, 1280, 720},
      {"automatic at default", "abc", "abc", false, 5120, 5120, 1280, 720, 1280, 720},
      {"manual below min", "abc", "abc", true, 2048, 3584, 1280, 720, 1280, 720},
      {"manual between", "abc", "abc", true, 4000, 4000, 1280, 720, 1280, 720},
      {"manual above max", "abc", "abc", true, 99999, 12288, 1280, 720, 1280, 720},
      {"window too small", "abc", "abc", false, 6000, 6000, 640, 100, 800, 600},
      {"window too large", "abc", "abc", false, 6000, 6000, 5000, 2000, 1920, 1080},
  };
  for (const auto& c : cases) {
    UserConfig config;
    config.username = c.name_in;
    config.memory_manual = c.manual;
    config.memory_mb = c.memory_in;
    config.width = c.width_in;
    config.height = c.height_in;
    sanitize_user_config(config);
    EXPECT_EQ(config.username, c.name_out) << c.what;
    EXPECT_EQ(config.memory_mb, c.memory_out) << c.what;
    EXPECT_EQ(config.width, c.width_out) << c.what;
    EXPECT_EQ(config.height, c.height_out) << c.what;
  }
}

TEST(UserConfigCleaning, LiveBoundsSteerMemory) {
  MemoryTuning live;
  live.min_mb = 2048;
  live.max_mb = 8192;
  live.default_mb = 4096;
  live.high_system_mb = 0;  // every machine counts as large
  // Differs from default_mb so that the result shows which of the two defaults was used.
  live.high_system_default_mb = 4608;
  test::ScopedLiveMemory limits(live);
  EXPECT_EQ(default_memory_mb(), 4608u);
  // 2500 fits the live range of 2048 to 8192 and stays, though the built-in minimum of 3584 would
  // have raised it.
  UserConfig manual = record("abc", 2500, true);
  sanitize_user_config(manual);
  EXPECT_EQ(manual.memory_mb, 2500u);
  // 3000 is inside the live range too, but an automatic value below the default is lifted to 4608.
  // At 9000 the maximum of 8192 decides instead.
  UserConfig automatic = record("abc", 3000);
  sanitize_user_config(automatic);
  EXPECT_EQ(automatic.memory_mb, 4608u);
  automatic.memory_mb = 9000;
  sanitize_user_config(automatic);
  EXPECT_EQ(automatic.memory_mb, 8192u);
}

TEST(DefaultMemory, MachineSizeTable) {
  MemoryTuning built_in;
  MemoryTuning everything_large;
  everything_large.high_system_mb = 0;
  struct Case {
    std::uint64_t total_mb;
    const MemoryTuning* limits;
    std::uint32_t expected;
  };
  // The limit belongs to the large side: 16383 gives 5120 and 16384 gives 6144. A total of 0 gets
  // the smaller default, unless the limit is itself 0, since 0 is not below 0.
  for (const auto& c : {Case{16236, &built_in, 5120}, Case{16383, &built_in, 5120}, Case{16384, &built_in, 6144},
                        Case{65536, &built_in, 6144}, Case{0, &built_in, 5120}, Case{0, &everything_large, 6144}}) {
    EXPECT_EQ(default_memory_mb_for(c.total_mb, *c.limits), c.expected) << c.total_mb;
  }
  // On this machine: one of the two built-in choices, by its real memory.
  std::uint64_t total = system_total_memory_mb();
  EXPECT_GT(total, 0u);
  // Holds only under the built-in bounds, so no ScopedLiveMemory may be alive here.
  EXPECT_EQ(default_memory_mb(), total < 16384 ? 5120u : 6144u);
}

TEST(UserConfigSaving, CleansWritesAndRemembersMemoryOfAtLeast3584) {
  test::TempHome home;
  CURRENT_MEMORY_MB = 5120;
  MemoryTuning live;
  // Lowers the minimum so that 3500 survives cleaning. Under the built-in one it would be raised
  // to 3584, and a saved value too small to be remembered could not occur.
  live.min_mb = 2048;
  test::ScopedLiveMemory limits(live);

  UserConfig c = record("Ив_an-42!", 3500, true, 100, 5000);
  ASSERT_TRUE(save_user_config(c));
  auto saved = read_user_config(test::read_text(config_file(home)));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->memory_mb, 3500u);
  EXPECT_EQ(saved->username, "_an42");
  EXPECT_EQ(saved->width, 800u);
  EXPECT_EQ(saved->height, 1080u);
  // The file has 3500, but the shared value is still 5120 because 3500 is below 3584. The next
  // save, with 4096, passes that mark and replaces it.
  EXPECT_EQ(CURRENT_MEMORY_MB.load(), 5120u);

  c.memory_mb = 4096;
  ASSERT_TRUE(save_user_config(c));
  EXPECT_EQ(CURRENT_MEMORY_MB.load(), 4096u);
}

TEST(UserConfigSaving, FailuresAreTextsAndKeepThePreviousFile) {
  {
    // The config folder's name is taken by a file: no path at all.
    test::TempHome home;
    // A plain file where the folder should be means that the folder cannot be made, so the save
    // fails before there is a path to write to.
    test::write_text(config_dir(home), "not a folder");
    CURRENT_MEMORY_MB = 5120;
    auto saved = save_user_config(record("abc", 8000));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("(os error"), std::string::npos) << saved.error();
    // A failed save must not change the remembered memory either, though 8000 would have
    // qualified.
    EXPECT_EQ(CURRENT_MEMORY_MB.load(), 5120u);
    // A load under the same conditions has a state of its own and is not reported as a missing
    // file.
    EXPECT_EQ(load_user_config_reporting().state, ConfigFileState::no_path);
  }
  {
    // The rename cannot replace a folder that holds something: the folder stays, no
    // temporary file is left behind.
    test::TempHome home;
    test::write_text(config_file(home) / "keep", "x");
    auto saved = save_user_config(record("abc", 8000));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("(os error"), std::string::npos) << saved.error();
    EXPECT_EQ(test::read_text(config_file(home) / "keep"), "x");
    EXPECT_FALSE(fs::exists(config_dir(home) / "config.json.tmp"));
  }
}

TEST(UserConfigSaving, ConcurrentSavesLeaveOneWholeRecordAndLoadsNeverSeeHalfAFile) {
  test::TempHome home;
  // Gives the reader a whole file from the start, so that any state other than read is a real
  // failure.
  ASSERT_TRUE(save_user_config(record("first", 6000)));
  std::vector<std::thread> threads;
  std::set<std::string> written;
  for (int i = 0; i < 6; ++i) {
    UserConfig c = record(cat("player", i), 6000u + i);
    // Only this thread touches the set. It holds the exact text expected from each saver, so the
    // final check relies on cleaning leaving these records unchanged.
    written.insert(user_config_pretty(c));
    // The record is captured by copy because c ends with each turn of the loop while the thread
    // runs on.
    threads.emplace_back([c] {
      for (int round = 0; round < 6; ++round) EXPECT_TRUE(save_user_config(c));
    });
  }
  std::atomic<bool> saving{true};
  std::thread reader([&] {
    while (saving.load()) {
      auto loaded = load_user_config_reporting();
      // ASSERT leaves only this lambda: a bad load ends the reader, and the savers still run to
      // their joins.
      ASSERT_EQ(loaded.state, ConfigFileState::read);
      ASSERT_NE(loaded.config.username, "");
    }
  });
  // The savers are joined before the flag drops, so the reader keeps loading for as long as saves
  // are under way.
  for (auto& t : threads) t.join();
  saving = false;
  reader.join();
  // Any saver may finish last, but the file must equal one record completely, never a mixture of
  // two.
  EXPECT_TRUE(written.contains(test::read_text(config_file(home))));
  EXPECT_FALSE(fs::exists(config_dir(home) / "config.json.tmp"));
}

TEST(UserConfigSaving, ALoadThatCleansMemoryNeverUndoesAConcurrentSave) {
  test::TempHome home;
  // 8000 lies within the bounds, so a load that comes after the save finds nothing to correct and
  // writes nothing.
  const UserConfig saved = record("saved", 8000);
  // The outcome depends on thread timing, so the race is run many times over.
  for (int round = 0; round < 60; ++round) {
    // A file whose automatic memory a load rewrites.
    test::write_text(config_file(home), R"({"username":"old","memory_mb":4096,"width":1280,"height":720})");
    // Both threads spin on this flag so that they start as close together as possible.
    std::atomic<bool> go{false};
    std::thread loader([&] {
      while (!go.load()) {
      }
      (void)load_user_config();
    });
    std::thread saver([&] {
      while (!go.load()) {
      }
      EXPECT_TRUE(save_user_config(saved));
    });
    go = true;
    loader.join();
    saver.join();
    // The dangerous order is a load that reads "old", a save that completes, and then the load
    // writing its corrected "old" record over it. Reading and writing back must therefore act as
    // one step towards saves, so that the saved record is left whichever thread goes first.
    ASSERT_EQ(test::read_text(config_file(home)), user_config_pretty(saved)) << "round " << round;
  }
}

TEST(GameFolder, Rules) {
  test::TempHome home;
  struct Case {
    std::optional<fs::path> configured;
    std::string expected;  // "~" stands for the profile folder
  };
  // An absent, empty or blank path, the wide space U+3000 included, gives the default folder. A
  // path of a single part, such as "/", "Games/" or ".", gets Tarvelin added, while "/games" and
  // "./Games" have two parts and stay as they are. Spaces are not trimmed from other paths: "
  // /games" is a folder named with a space, then games, so it also has two parts.
  const std::vector<Case> cases = {
      {std::nullopt, "~/.Tarvelin"},
      {"", "~/.Tarvelin"},
      {" \t\u3000", "~/.Tarvelin"},
      {"/", "/Tarvelin"},
      {"//", "//Tarvelin"},
      {"Games", "Games/Tarvelin"},
      {"Games/", "Games/Tarvelin"},
      {".", "./Tarvelin"},
      {"/games/mc", "/games/mc"},
      {"/games/mc/", "/games/mc/"},
      {"/games", "/games"},
      {"Games/mc", "Games/mc"},
      {"./Games", "./Games"},
      {" /games", " /games"},
      {" Games", " Games/Tarvelin"},
  };
  for (const auto& c : cases) {
    UserConfig config;
    config.game_dir = c.configured;
    std::string expected = c.expected;
    if (expected.starts_with("~")) expected = home.root().string() + expected.substr(1);
    // Compared as text and not as paths, so that a closing slash or a leading "./" must come
    // through exactly as configured.
    EXPECT_EQ(resolve_game_dir(config).string(), expected) << (c.configured ? c.configured->string() : "(absent)");
  }
}

}  // namespace
}  // namespace tarvelin
