// The in-game monitor, cycle by cycle on a manual clock: counts, grace, removals, the lock mod,
// forbidden programs and the loop's own pauses.
#include "minecraft/anticheat_monitor.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "core/strings.hpp"
#include "launcher/tuning.hpp"
#include "minecraft/anticheat.hpp"
#include "minecraft/anticheat_processes.hpp"
#include "minecraft/anticheat_removal.hpp"
#include "minecraft/anticheat_scan.hpp"
#include "minecraft/anticheat_violation.hpp"
#include "minecraft/game_process.hpp"
#include "minecraft/lockmod.hpp"
#include "minecraft/whitelist.hpp"
#include "platform/file_entries.hpp"
#include "platform/process_control.hpp"
#include "platform/processes.hpp"
#include "minecraft/anticheat_fixture.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"
#include "support/test_clocks.hpp"
#include "support/test_keys.hpp"
#include "utils/digest_memo.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::GatedClock;

// The "reason" texts of the anticheat-violation events. The tests compare them whole, so a change
// of wording in the monitor has to be made here as well.
constexpr std::string_view kRemoved = "Обнаружен сторонний модификатор/ресурспак во время игры";
constexpr std::string_view kLockReplaced = "Подмена защищённого файла подключения";

// Nothing but the folders, no report, a small enforcing index, and none of the built-in
// process patterns (other tests start programs under those names).
AnticheatTuning quiet_tuning() {
  AnticheatTuning t;
  t.process_scan = false;
  t.report = false;
  // The fixture indexes 12 files, which is enough for 10, so the index enforces. Raising this
  // above 12 leaves only the counting.
  t.min_index_files = 10;
  // Ignoring covers the built-in patterns only; patterns in extra_processes still match, which the
  // forbidden program test relies on.
  t.ignored_processes.assign(FORBIDDEN_PROCESSES.begin(), FORBIDDEN_PROCESSES.end());
  return t;
}

// A game folder that matches its index, a sleeping child in the role of the game, and a monitor on
// a manual clock. Tests change `tuning` or the folder, run cycles and read the log and the
// recorded events. The index, settings, flag and GAME_PID are process-wide, so they are reset both
// before and after each test.
class Monitor : public ::testing::Test {
 protected:
  Monitor() : game_process(test::sleep_command(120)) {
    forget();
    tuning = quiet_tuning();
    apply();
    for (int i = 0; i < 12; ++i) index.files[cat("mods/m", i, ".jar")] = {test::sha256_hex(cat("mod ", i)), cat("mod ", i).size()};
    rebuild_anticheat_index(index);
    // The same contents as in the index above, so an untouched folder gives the monitor nothing to
    // report and each test sees only its own change.
    for (int i = 0; i < 12; ++i) put(cat("mods/m", i, ".jar"), cat("mod ", i));
    GAME_PID = static_cast<std::uint32_t>(game_process.pid());
  }
  // This body runs before the members are destroyed, so the hook and the game id are gone before
  // the child process and the folder are.
  ~Monitor() override {
    set_removal_hook_for_tests({});
    GAME_PID = 0;
    forget();
  }
  static void forget() { test::forget_anticheat_state(); }
  // Stores a copy: later edits of `tuning` reach the live settings only with another apply(). The
  // cycles get `tuning` as an argument and see such edits at once.
  void apply() { test::set_anticheat_tuning(tuning); }
  fs::path put(const std::string& rel, const std::string& content) const {
    test::write_text(game / rel, content);
    return game / rel;
  }
  // One cycle `interval_secs` after the previous one.
  void cycle() {
    // Time moves before the check, so consecutive cycles are exactly one interval apart, and the
    // first one runs an interval after the fixture was built.
    manual->advance(std::chrono::seconds(tuning.interval_secs));
    runtime::block_on(monitor.cycle(tuning));
  }
  std::vector<std::string> reasons() {
    std::vector<std::string> out;
    for (const auto& p : events->payloads("anticheat-violation")) out.push_back(p["reason"].get<std::string>());
    return out;
  }
  bool game_alive() const { return platform::process_alive(static_cast<std::uint32_t>(game_process.pid())); }

  // Members are built in the order declared: the manual clock is installed before the monitor
  // exists, and the home folder is there before `game` takes its path from it.
  std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>();
  ScopedClock scoped{manual};
  test::TempHome home;
  fs::path game = home.root() / "game";
  test::ChildProcess game_process;
  AnticheatTuning tuning;
  IndexV3 index;
  test::RecordedEvents events;
  AnticheatMonitor monitor{"Player", game};
};

// With no grace the third sighting removes the file, so only 1/3 and 2/3 are logged. With 12 s of
// grace the cycles at 0, 5 and 10 s only warn, and the one at 15 s removes it.
TEST_F(Monitor, ForeignJarCountedThenRemovedOnceGraceIsOver) {
  struct Case {
    std::uint64_t grace;
    std::vector<std::string> warnings;  // counts logged before the removal
  };
  const std::vector<Case> cases = {
      {0, {"1/3", "2/3"}},
      {12, {"1/3", "2/3", "3/3"}},  // cycles at 0, 5 and 10 s fall in the grace period
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grace);
    tuning.grace_secs = c.grace;
    apply();
    events->clear();
    // Both cases use the same GAME_PID, so a new monitor is what keeps counts and grace of the
    // first case out of the second.
    AnticheatMonitor fresh("Player", game);
    put("mods/cheat.jar", "cheat");
    test::LogLines lines{std::string(kAnticheatTarget)};
    bool removed = false;
    // Six cycles are more than either case needs; the limit only keeps a file that is never
    // removed from looping forever. The clock moves after a check here, so the first one is at 0
    // s.
    for (int i = 0; i < 6 && !removed; ++i) {
      runtime::block_on(fresh.cycle(tuning));
      removed = !fs::exists(game / "mods/cheat.jar");
      if (!removed) manual->advance(5s);
    }
    ASSERT_TRUE(removed);
    std::vector<std::string> counts;
    for (const auto& w : lines.at(log::Level::Warn)) {
      // Takes the three characters after the bracket, "1/3" for instance, which fits only counts
      // of one digit.
      if (w.starts_with("[AntiCheat] Незнакомый файл mods/cheat.jar (")) counts.push_back(w.substr(w.find('(') + 1, 3));
    }
    EXPECT_EQ(counts, c.warnings);
    EXPECT_EQ(lines.at(log::Level::Error), std::vector<std::string>{"[AntiCheat] Вредоносный файл в mods: cheat.jar"});
    EXPECT_EQ(reasons(), std::vector<std::string>{std::string(kRemoved)});
    // Reads the flag and clears it in one step, so that the next case has to set it again.
    EXPECT_TRUE(CLOSED_BY_ANTICHEAT.exchange(false));
    game_process.kill();
  }
}

// The watched folders of this game are links to folders outside it. Following them would remove or
// move files that do not belong to the game, so the monitor names the link and leaves its target
// alone.
TEST_F(Monitor, LinkedWatchedFoldersAreNeverTouched) {
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "mods/cheat.jar", "cheat");
  test::write_text(outside / "packs/Foreign.zip", "foreign");
  const auto before = test::tree_of(outside);
  const fs::path linked_game = home.root() / "linked-game";
  fs::create_directories(linked_game);
  fs::create_directory_symlink(outside / "mods", linked_game / "mods");
  fs::create_directory_symlink(outside / "packs", linked_game / "resourcepacks");
  fs::create_directory_symlink(outside / "packs", linked_game / "texturepacks");
  // The quarantine folder is a link too: a pack moved into it would turn up in `outside` and break
  // the comparison of the trees.
  fs::create_directory_symlink(outside / "packs", linked_game / "resourcepacks-quarantine");
  for (bool quarantine_packs : {true, false}) {
    SCOPED_TRACE(quarantine_packs);
    tuning.grace_secs = 0;
    tuning.quarantine_packs = quarantine_packs;
    apply();
    AnticheatMonitor fresh("Player", linked_game);
    test::LogLines lines{std::string(kAnticheatTarget)};
    // With no grace and a limit of three, five cycles would be enough for removal if the linked
    // files were counted.
    for (int i = 0; i < 5; ++i) {
      runtime::block_on(fresh.cycle(tuning));
      manual->advance(5s);
    }
    EXPECT_EQ(test::tree_of(outside), before);
    EXPECT_EQ(lines.at(log::Level::Warn),
              (std::vector<std::string>{
                  "[AntiCheat] Папка mods — символическая ссылка, она не проверяется и не изменяется",
                  "[AntiCheat] Папка resourcepacks — символическая ссылка, она не проверяется и не изменяется",
                  "[AntiCheat] Папка texturepacks — символическая ссылка, она не проверяется и не изменяется",
              }))
        << "named once per game";
    EXPECT_TRUE(events->all().empty());
    EXPECT_TRUE(game_alive());
  }
}

// Index paths are compared with their exact spelling, so M0.jar is foreign although m0.jar is
// indexed. Both must exist side by side, which takes a file system that tells upper from lower
// case.
TEST_F(Monitor, CaseVariantOfAnIndexedModIsForeign) {
  tuning.grace_secs = 0;
  apply();
  put("mods/M0.jar", "cheat");
  test::LogLines lines{std::string(kAnticheatTarget)};
  for (int i = 0; i < 5 && fs::exists(game / "mods/M0.jar"); ++i) cycle();
  EXPECT_FALSE(fs::exists(game / "mods/M0.jar"));
  EXPECT_EQ(test::read_text(game / "mods/m0.jar"), "mod 0") << "the indexed spelling is the build's file";
  EXPECT_EQ(lines.at(log::Level::Warn),
            (std::vector<std::string>{"[AntiCheat] Незнакомый файл mods/M0.jar (1/3), мер пока нет",
                                      "[AntiCheat] Незнакомый файл mods/M0.jar (2/3), мер пока нет"}));
  EXPECT_EQ(lines.at(log::Level::Error), std::vector<std::string>{"[AntiCheat] Вредоносный файл в mods: M0.jar"});
  EXPECT_EQ(reasons(), std::vector<std::string>{std::string(kRemoved)});
  EXPECT_TRUE(CLOSED_BY_ANTICHEAT.exchange(false));
}

TEST_F(Monitor, WithoutEnforcingCountsOnlyGrow) {
  // 12 indexed files fall short of 1000, so the index does not enforce.
  tuning.min_index_files = 1000;
  apply();
  rebuild_anticheat_index(index);
  tuning.grace_secs = 0;
  put("resourcepacks/Foreign.zip", "foreign");
  test::LogLines lines{std::string(kAnticheatTarget)};
  for (int i = 0; i < 5; ++i) cycle();
  // The count runs past its limit to 5/3 and still removes nothing, although the grace period is
  // zero.
  EXPECT_EQ(lines.at(log::Level::Warn).back(), "[AntiCheat] Незнакомый файл resourcepacks/Foreign.zip (5/3), мер пока нет");
  EXPECT_TRUE(fs::exists(game / "resourcepacks/Foreign.zip"));
  EXPECT_TRUE(events->all().empty());
}

TEST_F(Monitor, ForbiddenProgramOneViolationPerGame) {
  // The process id makes the name unique to this run, so a copy started by another run of the
  // tests does not match the pattern.
  const std::string name = cat("tlacmon", ::getpid(), ".bin");
  const fs::path program = home.root() / name;
  fs::copy_file("/bin/sleep", program);
  test::ChildProcess cheat({.argv = {program.string(), "120"}});
  tuning.process_scan = true;
  // Observation mode: the violation is logged, but the game stays open, so the later cycles can
  // show that it is not reported twice.
  tuning.close_game = false;
  tuning.extra_processes = {cat("tlacmon", ::getpid())};
  apply();
  // Would be counted as a foreign mod if the folders were checked; the exact list of warnings
  // below shows that they are not.
  put("mods/cheat.jar", "cheat");
  {
    test::LogLines lines{std::string(kAnticheatTarget)};
    // Cycles one and two warn, the third confirms with an error and the observation line, and the
    // last two add nothing.
    for (int i = 0; i < 5; ++i) cycle();
    EXPECT_EQ(lines.at(log::Level::Warn),
              (std::vector<std::string>{cat("[AntiCheat] Подозрительный процесс ", name, " (1/3), ждём подтверждения"),
                                        cat("[AntiCheat] Подозрительный процесс ", name, " (2/3), ждём подтверждения"),
                                        cat("[AntiCheat] Режим наблюдения: ", name, " (Запущен запрещенный процесс/инжектор во время игры) записан, игра не закрыта")}))
        << "the folders stay unchecked while it runs";
    EXPECT_EQ(lines.at(log::Level::Error), std::vector<std::string>{cat("[AntiCheat] Обнаружен чит-процесс во время игры: ", name)});
    EXPECT_TRUE(game_alive());
  }

  // Another game process id: a new game, counted from 1 again.
  test::ChildProcess next_game(test::sleep_command(120));
  // The monitor and the forbidden program stay the same; only the id differs, and that alone drops
  // the count and the record that the program was already reported.
  GAME_PID = static_cast<std::uint32_t>(next_game.pid());
  test::LogLines again{std::string(kAnticheatTarget)};
  cycle();
  EXPECT_EQ(again.at(log::Level::Warn), std::vector<std::string>{cat("[AntiCheat] Подозрительный процесс ", name, " (1/3), ждём подтверждения")});
}

TEST_F(Monitor, LockModInAndAfterGrace) {
  put("mods/tarvelin_lock.jar", std::string(lock_jar_bytes()));
  tuning.grace_secs = 8;
  apply();
  test::LogLines lines{std::string(kAnticheatTarget)};
  cycle();  // first sight of the game: the real lock mod, checked and its size kept
  // The added text changes the size, which is what makes the monitor look at the file again.
  put("mods/tarvelin_lock.jar", "a bigger replacement of the lock mod" + std::string(lock_jar_bytes()));
  cycle();  // 5 s later, in grace: one warning
  cycle();  // 10 s later, grace over, size unchanged: not looked at again
  EXPECT_EQ(lines.at(log::Level::Warn),
            std::vector<std::string>{"[AntiCheat] mods/tarvelin_lock.jar не совпадает со сборкой, будет восстановлен при следующем запуске"});
  EXPECT_TRUE(events->all().empty());

  std::string same_size(lock_jar_bytes());
  // Flipping one bit in the middle keeps the length and changes the digest, so the size alone
  // cannot reveal the replacement.
  same_size[same_size.size() / 2] ^= 1;
  put("mods/tarvelin_lock.jar", same_size);  // the size the build expects, other bytes
  // The size differs from the last one seen, so the file is checked again. Grace ended at 8 s and
  // this is 15 s after the first sight, so a single sighting is a violation; no strikes are
  // counted for the lock mod.
  cycle();
  EXPECT_EQ(reasons(), std::vector<std::string>{std::string(kLockReplaced)});
  EXPECT_TRUE(CLOSED_BY_ANTICHEAT.load());
  EXPECT_TRUE(platform::wait_process_gone(static_cast<std::uint32_t>(game_process.pid()), 5000));
}

// An indexed path with other contents is not foreign: it is neither counted nor removed, only
// warned about. "changed" has 7 bytes and "changed again" 13, so four cycles give two warnings.
TEST_F(Monitor, ChangedIndexedFileIsWarnedOncePerSize) {
  tuning.grace_secs = 0;
  apply();
  put("mods/m3.jar", "changed");
  test::LogLines lines{std::string(kAnticheatTarget)};
  cycle();
  cycle();
  put("mods/m3.jar", "changed again");
  cycle();
  cycle();
  EXPECT_EQ(lines.at(log::Level::Warn),
            (std::vector<std::string>{"[AntiCheat] mods/m3.jar не совпадает со сборкой, будет восстановлен при следующем запуске",
                                      "[AntiCheat] mods/m3.jar не совпадает со сборкой, будет восстановлен при следующем запуске"}));
  EXPECT_TRUE(fs::exists(game / "mods/m3.jar"));
  EXPECT_TRUE(events->all().empty());
}

TEST_F(Monitor, SkippedNamesBypassAndNoGame) {
  tuning.grace_secs = 0;
  // One strike and no grace: a name that was not skipped would be acted on in the very first
  // cycle.
  tuning.strikes = 1;
  apply();
  for (const auto& name : {"mods/AllTheLeaks.jar", "mods/alltheleaks", "mods/download.TMP", "mods/.cache", "mods/README.txt",
                           "resourcepacks/x.tmp"}) {
    put(name, "foreign");
  }
  test::LogLines lines{std::string(kAnticheatTarget)};
  cycle();
  cycle();
  EXPECT_TRUE(lines.at(log::Level::Warn).empty());
  EXPECT_TRUE(events->all().empty());

  put("mods/cheat.jar", "cheat");
  // "Vip" matches the listed "vip", so nicknames are compared without regard to case.
  AnticheatMonitor bypassed("Vip", game);
  tuning.bypass_nicknames = {"vip"};
  apply();
  runtime::block_on(bypassed.cycle(tuning));
  // Zero means that no game is running. The fixture's own monitor plays as "Player", who is not on
  // the bypass list, so only the missing game keeps it from removing the jar.
  GAME_PID = 0;
  cycle();
  EXPECT_TRUE(fs::exists(game / "mods/cheat.jar"));
  EXPECT_TRUE(lines.lines().empty());
}

TEST_F(Monitor, NamesThatAreNotUtf8NeverOpenAHole) {
  tuning.grace_secs = 0;
  tuning.strikes = 1;
  // The pack is allowed by the digest of its contents, so a name that is not valid UTF-8 must not
  // cost it its place.
  tuning.allowed_resourcepacks = {{test::sha256_hex("allowed pack"), "Allowed"}};
  apply();
  put("resourcepacks/\xff-pack.zip", "allowed pack");
  // The hyphen ends the hex escape; directly before "cheat" the escape would take in the c as a
  // further digit.
  put("mods/\xfe-cheat.jar", "cheat");
  ASSERT_TRUE(runtime::block_on(scan_before_launch(game, index, "Player", 0)));
  cycle();
  EXPECT_EQ(test::names_in(game / "resourcepacks"), std::vector<std::string>{"\xff-pack.zip"});
  EXPECT_FALSE(fs::exists(game / "mods/\xfe-cheat.jar"));
  EXPECT_EQ(reasons(), std::vector<std::string>{std::string(kRemoved)});
}

TEST_F(Monitor, GamePidChangedMidCycleEndsNothing) {
  tuning.grace_secs = 0;
  tuning.strikes = 1;
  apply();
  put("mods/cheat.jar", "cheat");
  // The hook takes over the removal, so it has to delete the entry itself and pass on the result.
  // It clears the game id first, in the middle of the cycle.
  set_removal_hook_for_tests([&](const fs::path& path) {
    GAME_PID = 0;  // the game ended while the cycle was busy
    return platform::remove_entry(path);
  });
  cycle();
  // The removal is still reported, but the id no longer matches the one the cycle began with, so
  // the process is not ended and the flag stays unset.
  EXPECT_EQ(reasons(), std::vector<std::string>{std::string(kRemoved)});
  EXPECT_FALSE(CLOSED_BY_ANTICHEAT.load());
  EXPECT_TRUE(game_alive());
}

TEST_F(Monitor, LoopReadsTheIntervalBeforeEachPause) {
  // This clock holds the loop in each pause until the test releases it, so the folder and the
  // settings can be examined and changed while the loop stands still.
  auto gated = std::make_shared<GatedClock>();
  ScopedClock loop_clock(gated);
  tuning.interval_secs = 7;
  tuning.grace_secs = 0;
  tuning.strikes = 1;
  apply();
  put("mods/cheat.jar", "cheat");
  auto keep_running = std::make_shared<std::atomic<bool>>(true);
  auto done = std::async(std::launch::async, [&] { runtime::block_on(run_anticheat_monitor("Player", game, keep_running)); });
  ASSERT_TRUE(gated->wait_pauses(1));
  EXPECT_TRUE(fs::exists(game / "mods/cheat.jar")) << "the first check comes after one pause";
  // Changed during the first pause: that one stays at 7 s, and the next one takes 2 s.
  tuning.interval_secs = 2;
  apply();
  gated->release_one();
  ASSERT_TRUE(gated->wait_pauses(2));
  EXPECT_FALSE(fs::exists(game / "mods/cheat.jar"));
  // Cleared before the release, so the loop finds it on waking and returns instead of starting a
  // third pause.
  keep_running->store(false);
  gated->release_one();
  // Waits for the loop to return and rethrows what it threw, so the list of pauses is final when
  // it is read.
  done.get();
  EXPECT_EQ(gated->pauses(), (std::vector<std::chrono::nanoseconds>{7s, 2s}));
}

}  // namespace
}  // namespace tarvelin::minecraft
