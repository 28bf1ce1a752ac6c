// The pre-launch scan over one small game folder: packs judged, quarantined, deleted or
// returned, the switches of the live settings, a pack that cannot be removed and forbidden
// programs.
#include "minecraft/anticheat_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_removal.hpp"
#include "minecraft/anticheat_violation.hpp"
#include "minecraft/whitelist.hpp"
#include "platform/file_entries.hpp"
#include "minecraft/anticheat_fixture.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"
#include "support/test_keys.hpp"
#include "utils/digest_memo.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Packs outside the index are judged by the digest of their content, so these two strings decide
// the verdict whatever the file is called.
const std::string kForeign = "foreign pack";
const std::string kAllowed = "allowed pack";

// Quiet settings for the pack cases: no process search, no report, a small enforcing index.
AnticheatTuning pack_tuning() {
  AnticheatTuning t;
  t.process_scan = false;
  t.report = false;
  // The fixture's index holds 12 mods and 2 packs, which is above 10, so measures are applied
  // unless a test raises this limit.
  t.min_index_files = 10;
  // The digest is computed from kAllowed itself, so a file written with that content matches under
  // another name as well.
  t.allowed_resourcepacks = {{test::sha256_hex(kAllowed), "Allowed"}};
  return t;
}

// Builds the index and settings once per test and lets the test lay out the game folder. State
// that outlives a test is forgotten on both sides, so neither an earlier pack nor an earlier hook
// affects a verdict.
class PreLaunchScan : public ::testing::Test {
 protected:
  PreLaunchScan() {
    forget();
    set(pack_tuning());
    for (int i = 0; i < 12; ++i) index.files[cat("mods/m", i, ".jar")] = {std::string(64, 'a'), 1};
    // The digest is not that of the content the tests write, so these packs stay because their
    // path is in the index and not because their bytes match.
    index.files["resourcepacks/Indexed.zip"] = {std::string(64, 'b'), 3};
    index.files["resourcepacks/Taken.zip"] = {std::string(64, 'b'), 3};
  }
  ~PreLaunchScan() override {
    set_removal_hook_for_tests({});
    forget();
  }
  static void forget() { test::forget_anticheat_state(); }
  static void set(const AnticheatTuning& t) { test::set_anticheat_tuning(t); }
  fs::path put(const std::string& rel, const std::string& content) const {
    test::write_text(game / rel, content);
    return game / rel;
  }
  // Runs the asynchronous scan to its end on the calling thread. True means the launch may go on,
  // which includes runs where packs were moved, deleted or merely logged.
  bool scan(const std::string& player = "Player", std::uint32_t pid = 0) {
    return runtime::block_on(scan_before_launch(game, index, player, pid));
  }

  // The one small fixture folder.
  void fill() {
    // Foreign.zip exists in both pack folders and in the quarantine, each with other content, so
    // the test can tell afterwards which one received which number.
    put("resourcepacks/Foreign.zip", kForeign);
    put("resourcepacks/Allowed.zip", kAllowed);
    put("resourcepacks/Unpacked/pack.mcmeta", "{}");
    put("resourcepacks/Indexed.zip", "idx");
    // Occupies the name of an allowed pack waiting in the quarantine, which therefore cannot
    // return.
    put("resourcepacks/Taken.zip", "idx");
    // This entry and README.txt hold foreign content but are expected to stay, which shows that
    // they are passed over before their content matters.
    put("resourcepacks/.hidden", kForeign);
    put("resourcepacks/README.txt", kForeign);
    put("resourcepacks/\xff\xfe.zip", kForeign);
    // Opening a pipe for reading blocks while nobody writes to it, so a scan that simply opened
    // this entry would hang. ASSERT_EQ needs a function that returns void, as fill() does.
    ASSERT_EQ(::mkfifo((game / "resourcepacks/pipe.zip").c_str(), 0600), 0);
    // The link leads to a device whose data never ends, so hashing it as a file would not finish.
    fs::create_symlink("/dev/zero", game / "resourcepacks/zero.zip");
    put("texturepacks/Foreign.zip", kForeign + " in texturepacks");
    put("resourcepacks-quarantine/Foreign.zip", "quarantined earlier");
    put("resourcepacks-quarantine/NowAllowed.zip", kAllowed);
    put("resourcepacks-quarantine/Taken.zip", kAllowed);
  }

  test::TempHome home;
  // Initialised from home, so it has to stay declared after it.
  fs::path game = home.root() / "game";
  IndexV3 index;
  test::RecordedEvents events;
};

TEST_F(PreLaunchScan, OneFolderOfEveryKind) {
  fill();
  test::LogLines lines{std::string(kAnticheatTarget)};
  ASSERT_TRUE(scan());

  // What stays is allowed, indexed, passed over or unreadable. An unreadable entry is left alone
  // rather than punished, and NowAllowed.zip has come back from the quarantine.
  EXPECT_EQ(test::names_in(game / "resourcepacks"),
            (std::vector<std::string>{".hidden", "Allowed.zip", "Indexed.zip", "NowAllowed.zip", "README.txt", "Taken.zip",
                                      "pipe.zip", "zero.zip"}));
  EXPECT_EQ(test::names_in(game / "texturepacks"), std::vector<std::string>{});
  // The pack from resourcepacks took "1." and the one from texturepacks "2.", so the folders were
  // worked through in that order.
  EXPECT_EQ(test::names_in(game / "resourcepacks-quarantine"),
            (std::vector<std::string>{"1.Foreign.zip", "2.Foreign.zip", "Foreign.zip", "Taken.zip", "Unpacked", "\xff\xfe.zip"}));
  EXPECT_EQ(test::read_text(game / "resourcepacks-quarantine/1.Foreign.zip"), kForeign);
  EXPECT_EQ(test::read_text(game / "resourcepacks-quarantine/2.Foreign.zip"), kForeign + " in texturepacks");
  EXPECT_EQ(test::read_text(game / "resourcepacks-quarantine/Foreign.zip"), "quarantined earlier");
  EXPECT_EQ(test::read_text(game / "resourcepacks-quarantine/\xff\xfe.zip"), kForeign);

  // The whole list is compared, so the order counts: entries by the bytes of their names,
  // resourcepacks before texturepacks. In the log the bytes 0xff and 0xfe each become a
  // replacement character, while the file on disk keeps them.
  EXPECT_EQ(lines.at(log::Level::Warn),
            (std::vector<std::string>{
                "[AntiCheat] Foreign.zip убран в resourcepacks-quarantine",
                "[AntiCheat] Unpacked убран в resourcepacks-quarantine",
                "[AntiCheat] pipe.zip не прочитан (Not a regular file), вердикт отложен",
                "[AntiCheat] resourcepacks/pipe.zip не удалось прочитать, пропущен без мер",
                "[AntiCheat] zero.zip не прочитан (Not a regular file), вердикт отложен",
                "[AntiCheat] resourcepacks/zero.zip не удалось прочитать, пропущен без мер",
                "[AntiCheat] \xef\xbf\xbd\xef\xbf\xbd.zip убран в resourcepacks-quarantine",
                "[AntiCheat] Foreign.zip убран в resourcepacks-quarantine",
            }));
  const auto info = lines.at(log::Level::Info);
  // Searched for instead of compared as a whole, because other informational lines, such as the
  // index rebuild, are written too.
  EXPECT_NE(std::find(info.begin(), info.end(), "[AntiCheat] NowAllowed.zip разрешён вайтлистом и возвращён"), info.end());
  EXPECT_TRUE(events->all().empty());

  // The allowed packs are the launcher's now; the nameless one is never recorded by name.
  EXPECT_TRUE(is_index_member("resourcepacks/Allowed.zip", "x"));
  // The path here is unknown and the name matches; in the check before it the path matches and the
  // name is unknown. Either one is enough.
  EXPECT_TRUE(is_index_member("mods/x.jar", "NowAllowed.zip"));
  EXPECT_FALSE(is_index_member("mods/x.jar", ""));
}

// Six combinations: each of the three folders is a link once with quarantine on and once with
// deletion. The outside folder holds foreign and allowed packs, so both removing and returning
// would show.
TEST_F(PreLaunchScan, LinkedFoldersLeaveTheOutsideAsItWas) {
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "Foreign.zip", kForeign);
  test::write_text(outside / "Allowed.zip", kAllowed);
  test::write_text(outside / "Unpacked/pack.mcmeta", "{}");
  const auto before = test::tree_of(outside);
  const std::string linked_quarantine =
      "[AntiCheat] Папка resourcepacks-quarantine — символическая ссылка, в неё и из неё ничего не переносится";
  for (bool quarantine_packs : {true, false}) {
    for (const std::string linked : {"resourcepacks", "texturepacks", "resourcepacks-quarantine"}) {
      SCOPED_TRACE(cat(linked, quarantine_packs ? " (quarantine)" : " (deletion)"));
      AnticheatTuning t = pack_tuning();
      t.quarantine_packs = quarantine_packs;
      set(t);
      // Takes away the link of the previous round without following it, so the outside folder is
      // the same at the start of the next one.
      fs::remove_all(game);
      fs::create_directories(game);
      fs::create_directory_symlink(outside, game / linked);
      // A foreign pack in each real pack folder, to show the scan still takes those.
      for (const std::string folder : {"resourcepacks", "texturepacks"}) {
        if (folder != linked) put(folder + "/Local.zip", kForeign + " " + folder);
      }
      test::LogLines lines{std::string(kAnticheatTarget)};
      ASSERT_TRUE(scan());

      EXPECT_EQ(test::tree_of(outside), before);
      const auto warns = lines.at(log::Level::Warn);
      // The line about a linked quarantine is expected in deletion mode too, although nothing
      // would be moved into it then.
      const std::string expected = linked == "resourcepacks-quarantine"
                                       ? linked_quarantine
                                       : cat("[AntiCheat] Папка ", linked, " — символическая ссылка, она не проверяется и не изменяется");
      EXPECT_NE(std::find(warns.begin(), warns.end(), expected), warns.end());
      for (const std::string folder : {"resourcepacks", "texturepacks"}) {
        if (folder != linked) { EXPECT_EQ(test::names_in(game / folder), std::vector<std::string>{}) << folder; }
      }
      // When a pack folder is the link, one real folder remains, so exactly one Local.zip arrives.
      // In deletion mode the quarantine must not even be created.
      const bool moved = quarantine_packs && linked != "resourcepacks-quarantine";
      if (moved) {
        EXPECT_EQ(test::names_in(game / "resourcepacks-quarantine"), std::vector<std::string>{"Local.zip"});
      } else if (linked != "resourcepacks-quarantine") {
        EXPECT_FALSE(fs::exists(game / "resourcepacks-quarantine"));
      }
      EXPECT_TRUE(events->all().empty());
    }
  }
}

// The quarantine cannot take the pack (its next free name would be too long for any folder):
// the pack is deleted instead and the launch goes on, the earlier quarantined pack untouched.
TEST_F(PreLaunchScan, PackThatCannotMoveCostsThePackNotTheLaunch) {
  // The name has 254 bytes, so it fits the limit of 255 itself, but the numbered name would need
  // 256.
  const std::string longest = std::string(250, 'n') + ".zip";
  put("resourcepacks-quarantine/" + longest, "quarantined earlier");
  put("resourcepacks/" + longest, kForeign);
  ASSERT_TRUE(scan("Player", 0));
  EXPECT_EQ(test::names_in(game / "resourcepacks"), std::vector<std::string>{});
  EXPECT_EQ(test::tree_of(game / "resourcepacks-quarantine"),
            (std::map<std::string, std::string>{{longest, "quarantined earlier"}}));
  EXPECT_TRUE(events->all().empty());
}

// Each row changes one setting against the same four files. Where a switch holds the scan back,
// the foreign pack stays and the launch is still allowed.
TEST_F(PreLaunchScan, SwitchesOfTheLiveSettings) {
  struct Case {
    std::string name;
    std::function<void(AnticheatTuning&)> change;
    std::string player;
    std::vector<std::string> left_in_resourcepacks;
    std::vector<std::string> quarantine;
  };
  const std::vector<std::string> untouched = {"Allowed.zip", "Foreign.zip"};
  // The player name in the bypass row has other letter case and spaces around it, so it matches if
  // both are ignored. The row with 100'000 keeps the scan running but puts the index below the
  // limit.
  const std::vector<Case> cases = {
      {"quarantine off: deleted", [](AnticheatTuning& t) { t.quarantine_packs = false; }, "Player", {"Allowed.zip"}, {"Taken.zip"}},
      {"index too small: only logged", [](AnticheatTuning& t) { t.min_index_files = 100'000; }, "Player", untouched, {"Taken.zip"}},
      {"anticheat off", [](AnticheatTuning& t) { t.enabled = false; }, "Player", untouched, {"Taken.zip"}},
      {"bypass name", [](AnticheatTuning& t) { t.bypass_nicknames = {"Vip_Player"}; }, "  vip_PLAYER ", untouched, {"Taken.zip"}},
      {"only mods watched", [](AnticheatTuning& t) { t.watch_dirs = {"mods"}; }, "Player", untouched, {"Taken.zip"}},
      {"quarantine on", [](AnticheatTuning&) {}, "Player", {"Allowed.zip"}, {"Foreign.zip", "Taken.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game);
    put("resourcepacks/Foreign.zip", kForeign);
    put("resourcepacks/Allowed.zip", kAllowed);
    put("resourcepacks-quarantine/Taken.zip", kAllowed);
    // With the name taken, the allowed pack stays in the quarantine in every row, even where the
    // scan does act on packs.
    put("resourcepacks/Taken.zip", "indexed, keeps the returning pack out");
    AnticheatTuning t = pack_tuning();
    c.change(t);
    set(t);
    test::LogLines lines{std::string(kAnticheatTarget)};
    ASSERT_TRUE(scan(c.player));
    std::vector<std::string> left = c.left_in_resourcepacks;
    left.push_back("Taken.zip");
    // names_in is compared as a sorted list. Taken.zip already sorts last in the present rows; the
    // sort keeps that true if a row gains a later name.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::names_in(game / "resourcepacks"), left);
    EXPECT_EQ(test::names_in(game / "resourcepacks-quarantine"), c.quarantine);
    if (c.name == "index too small: only logged") {
      const auto warns = lines.at(log::Level::Warn);
      EXPECT_NE(std::find(warns.begin(), warns.end(),
                          "[AntiCheat] resourcepacks/Foreign.zip незнаком, но индекс сборки неполон, мер нет"),
                warns.end());
    }
  }
}

TEST_F(PreLaunchScan, BypassNameWritesOneLineAndTouchesNothing) {
  AnticheatTuning t = pack_tuning();
  t.bypass_nicknames = {"Vip_Player"};
  // Turned on so that the bypass is shown to skip the process search as well as the packs.
  t.process_scan = true;
  set(t);
  put("resourcepacks/Foreign.zip", kForeign);
  test::LogLines lines{std::string(kAnticheatTarget)};
  ASSERT_TRUE(scan(" vip_player "));
  auto all = lines.lines();
  ASSERT_EQ(all.size(), 2u);  // the index rebuild, then the bypass
  // The log quotes the name as it was passed in, spaces included, although the comparison ignores
  // them.
  EXPECT_EQ(all[1], "INFO Tarvelin::minecraft::anticheat: [AntiCheat] Ник ' vip_player ' в подписанном вайтлисте, проверки пропущены");
  EXPECT_TRUE(fs::exists(game / "resourcepacks/Foreign.zip"));
}

// The hook makes every deletion fail as busy. With close_game on, the first such pack ends the
// scan and stops the launch; with it off, the scan notes the pack and goes on.
TEST_F(PreLaunchScan, PackThatCannotBeRemoved) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  std::vector<Clock::Monotonic> tries;
  set_removal_hook_for_tests([&](const fs::path&) {
    tries.push_back(clock().now());
    return std::make_error_code(std::errc::device_or_resource_busy);
  });
  for (bool close_game : {true, false}) {
    SCOPED_TRACE(close_game);
    // The recorded tries and events outlive a round, so they are cleared or the second round would
    // count those of the first.
    tries.clear();
    events->clear();
    AnticheatTuning t = pack_tuning();
    // With quarantine off, packs go straight to deletion, the step the hook controls.
    t.quarantine_packs = false;
    t.close_game = close_game;
    set(t);
    fs::remove_all(game);
    put("resourcepacks/A.zip", kForeign);
    put("resourcepacks/B.zip", kForeign + "2");
    test::LogLines lines{std::string(kAnticheatTarget)};
    EXPECT_EQ(scan("Player", 0), !close_game);
    // Closing stops after A.zip: one pack, three tries. Observing also reaches B.zip: two packs,
    // six tries.
    ASSERT_EQ(tries.size(), close_game ? 3u : 6u) << "three tries per pack, and observe mode goes on with the next";
    EXPECT_EQ(tries[1] - tries[0], 200ms);
    EXPECT_EQ(tries[2] - tries[1], 200ms);
    const auto sent = events->payloads("anticheat-violation");
    if (close_game) {
      ASSERT_EQ(sent.size(), 1u);
      // The dumps compare the whole payload, so an extra field would fail too. The order of the
      // fields does not matter, because the JSON library sorts object keys.
      EXPECT_EQ(sent[0].dump(), nlohmann::json({{"username", "Player"}, {"file", "A.zip"},
                                                {"reason", "Неавторизованный ресурспак занят другой программой и не может быть убран"}})
                                    .dump());
    } else {
      EXPECT_TRUE(sent.empty());
      const auto warns = lines.at(log::Level::Warn);
      EXPECT_EQ(std::count_if(warns.begin(), warns.end(), [](const std::string& l) { return l.starts_with("[AntiCheat] Режим наблюдения: "); }), 2);
    }
    // A launch stopped before the game runs is not a game closed by the anticheat, so the flag
    // stays false in both modes.
    EXPECT_FALSE(CLOSED_BY_ANTICHEAT.load());
  }
}

TEST_F(PreLaunchScan, ForbiddenProgramRunning) {
  put("resourcepacks/Foreign.zip", kForeign);
  const fs::path program = home.root() / "my-injector.exe";
  // A harmless program under a forbidden name: the name alone has to be enough for the process to
  // be found.
  fs::copy_file("/bin/sleep", program);
  // Sleeps for 60 seconds so that it is still running when the second round searches.
  test::ChildProcess child({.argv = {program.string(), "60"}});
  for (bool close_game : {true, false}) {
    SCOPED_TRACE(close_game);
    events->clear();
    AnticheatTuning t = pack_tuning();
    t.process_scan = true;
    t.close_game = close_game;
    set(t);
    test::LogLines lines{std::string(kAnticheatTarget)};
    EXPECT_EQ(scan("Player", 0), !close_game);
    // The process is logged as an error in both modes; close_game decides whether the launch stops
    // and an event is sent.
    EXPECT_EQ(lines.at(log::Level::Error), std::vector<std::string>{"[AntiCheat] Обнаружен запрещенный процесс: my-injector.exe"});
    EXPECT_TRUE(fs::exists(game / "resourcepacks/Foreign.zip")) << "packs are not judged after a forbidden program";
    EXPECT_EQ(events->payloads("anticheat-violation").size(), close_game ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
