/*
 * Checks the decisions taken before a launch begins: which stages the settings switch on, whether
 * the nickname is acceptable, and whether a block, a folder move or a file check stands in the
 * way. Each rule is first tested alone from a table, then run_launch_prechecks is tested for the
 * order in which the rules refuse. The block window takes the current time as an argument, so its
 * rows do not depend on the clock. The busy flags are process-wide and have to be cleared again
 * after use.
 */
#include "main/launch_checks.hpp"

#include <gtest/gtest.h>

#include "minecraft/folder_work.hpp"
#include "minecraft/game_process.hpp"
#include "support/log_lines.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono;

TEST(LaunchFlagsRule, EachSwitchFromItsSections) {
  struct Case {
    const char* what;
    std::function<void(Tuning&)> edit;
    LaunchFlags want;
  };
  // These values must equal what launch_flags makes of a default Tuning, which the "defaults" row
  // pins. A changed default therefore has to be changed here too.
  LaunchFlags defaults{.emergency = false, .update_enabled = true, .gate_enabled = true, .stop_on_refusal = false,
                       .heartbeat_enabled = true, .startup_scan = true, .periodic_rescan = true,
                       .minimize_after_start = false, .show_after_exit = true};
  // Works on a copy of the defaults, so a row names only the flags that differ and the comparison
  // still covers the others.
  auto with = [&](auto change) {
    LaunchFlags f = defaults;
    change(f);
    return f;
  };
  // Some rows set a second switch to show which one wins. With the gate off, stop_on_refusal is
  // set but its flag stays false, and with deep_check off, runtime_check alone does not bring the
  // periodic rescan.
  const Case cases[] = {
      {"defaults", [](Tuning&) {}, defaults},
      {"emergency turns off update, gate, refusal stop and heartbeat",
       [](Tuning& t) {
         t.launch.emergency_start = true;
         // Set as well, to show that an emergency start overrides it: the wanted flags leave
         // stop_on_refusal false.
         t.gate.stop_on_refusal = true;
       },
       with([](LaunchFlags& f) {
         f.emergency = true;
         f.update_enabled = f.gate_enabled = f.heartbeat_enabled = false;
       })},
      {"stop on refusal", [](Tuning& t) { t.gate.stop_on_refusal = true; }, with([](LaunchFlags& f) { f.stop_on_refusal = true; })},
      {"gate off", [](Tuning& t) { t.gate.enabled = false; t.gate.stop_on_refusal = true; },
       with([](LaunchFlags& f) { f.gate_enabled = f.heartbeat_enabled = false; })},
      {"no heartbeat", [](Tuning& t) { t.gate.heartbeat = false; }, with([](LaunchFlags& f) { f.heartbeat_enabled = false; })},
      {"auto update off", [](Tuning& t) { t.update.auto_update = false; }, with([](LaunchFlags& f) { f.update_enabled = false; })},
      {"anticheat off", [](Tuning& t) { t.anticheat.enabled = false; },
       with([](LaunchFlags& f) { f.startup_scan = f.periodic_rescan = false; })},
      {"no startup check", [](Tuning& t) { t.anticheat.startup_check = false; }, with([](LaunchFlags& f) { f.startup_scan = false; })},
      {"no deep check", [](Tuning& t) { t.anticheat.deep_check = false; t.anticheat.runtime_check = true; },
       with([](LaunchFlags& f) { f.periodic_rescan = false; })},
      {"minimize", [](Tuning& t) { t.launch.after_start = "minimize"; }, with([](LaunchFlags& f) { f.minimize_after_start = true; })},
      {"Minimize is not minimize", [](Tuning& t) { t.launch.after_start = "Minimize"; }, defaults},
      {"stay hidden after exit", [](Tuning& t) { t.launch.show_after_exit = false; }, with([](LaunchFlags& f) { f.show_after_exit = false; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tuning t;
    c.edit(t);
    EXPECT_EQ(launch_flags(t), c.want);
  }
}

TEST(NicknameRules, LengthInCodePointsThenCharacters) {
  struct Case {
    std::string nick;
    std::string chars;
    std::string error;  // empty: passes
  };
  const std::string length = "Ник должен быть длиной от 3 до 16 символов";
  const std::string latin = "В нике допустимы только символы A-Za-z0-9_";
  // The nickname is trimmed, then its length is tested, then its characters. The 17 Cyrillic
  // letters break both rules under the default set, yet the length error is the one reported.
  const Case cases[] = {
      {"ab", kDefaultNickChars, length},
      {"Steve_01", kDefaultNickChars, ""},
      {"  Steve_01\t", kDefaultNickChars, ""},
      {"Вася", kDefaultNickChars, latin},          // four letters, eight bytes: length passes
      {"абвгдежзийклмнопр", kDefaultNickChars, length},  // 17 letters
      {"Ste ve", kDefaultNickChars, latin},
      {"Steve\n", kDefaultNickChars, ""},            // trimmed first
      {"Вася", "А-Яа-я", ""},
      {"Вася", "[", ""},                            // does not compile: no character test
      {"0123456789abcdefg", kDefaultNickChars, length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick + " / " + c.chars);
    LaunchTuning launch;
    launch.nick_chars = c.chars;
    auto checked = check_nickname(c.nick, launch);
    // Success is mapped to an empty string, so one comparison covers both the passing rows and the
    // wording of the errors.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

TEST(Rfc3339, AcceptedAndRefusedForms) {
  // The instant is 10:30 UTC. An offset is taken off the written time, so 13:30+03:00 and
  // 05:30-05:00 both mean this instant.
  const auto base = sys_days(2026y / 12 / 19) + 10h + 30min;
  struct Case {
    std::string text;
    std::optional<system_clock::time_point> want;
  };
  // The date and time may be separated by T, t or a blank, and outer blanks are ignored. An offset
  // is required and needs its colon, a fraction needs digits, and the date must exist, so February
  // 30 is refused.
  const Case cases[] = {
      {"2026-12-19T10:30:00Z", base},
      {"2026-12-19t10:30:00z", base},
      {"2026-12-19 10:30:00Z", base},
      {" 2026-12-19T13:30:00+03:00 ", base},
      {"2026-12-19T05:30:00-05:00", base},
      {"2026-12-19T10:30:00.250Z", base + 250ms},
      {"2026-12-19T10:30:00", std::nullopt},     // no offset
      {"2026-12-19", std::nullopt},
      {"2026-02-30T10:30:00Z", std::nullopt},
      {"2026-12-19T24:00:00Z", std::nullopt},
      {"2026-12-19T10:30:00+0300", std::nullopt},
      {"2026-12-19T10:30:00.Z", std::nullopt},
      {"2026-12-19T10:30:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_rfc3339(c.text);
    // Has to be fatal: going on with a value where none was wanted would dereference an empty
    // optional below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) { EXPECT_EQ(*got, *c.want); }
  }
}

TEST(BlockWindow, ClosedUntilTheInstantExceptForAllowedNicks) {
  const auto now = sys_days(2026y / 12 / 19) + 12h;
  struct Case {
    const char* what;
    bool blocked;
    std::string until;
    std::vector<std::string> allow;
    std::string nick;
    bool want;
  };
  // The block ends at the instant itself: with now at 12:00 UTC, 12:00:00Z is already open and
  // 12:01:00Z still closed. 14:59+03:00 is 11:59 UTC, thus past. An end that cannot be read keeps
  // the launch blocked, as an empty one does.
  const Case cases[] = {
      {"not blocked", false, "", {}, "Steve", false},
      {"no end", true, "", {}, "Steve", true},
      {"allowed nick in another case", true, "", {"sTeVe"}, " Steve ", false},
      {"allowed entry with blanks is compared as stored", true, "", {" Steve"}, "Steve", true},
      {"ended a minute ago, other offset", true, "2026-12-19T14:59:00+03:00", {}, "Steve", false},
      {"ends at this instant", true, "2026-12-19T12:00:00Z", {}, "Steve", false},
      {"still ahead", true, "2026-12-19T12:01:00Z", {}, "Steve", true},
      {"no offset cannot be read", true, "2026-12-19T11:00:00", {}, "Steve", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LaunchTuning launch;
    launch.blocked = c.blocked;
    launch.block_until = c.until;
    launch.allow_nicks = c.allow;
    EXPECT_EQ(launch_blocked(c.nick, launch, now), c.want);
  }
}

// Clears the process-wide flags in its destructor, so that they are down for later tests however
// the test using it ends.
struct ClearFlags {
  ~ClearFlags() {
    minecraft::RELOCATION_BUSY = false;
    minecraft::FILE_CHECK_BUSY = false;
  }
};

TEST(LaunchPrechecks, OrderOfRefusals) {
  ClearFlags clear;
  LaunchTuning launch;
  launch.blocked = true;
  Tuning tuning;
  // The copy is taken while launch.blocked is true, and the loop changes only launch. The rows
  // that get past the block therefore show that it is read from the launch argument and not from
  // tuning.
  tuning.launch = launch;
  struct Case {
    const char* what;
    std::string nick;
    bool blocked, relocating, checking;
    std::string error;
  };
  // Each row removes the obstacle reported by the row before and leaves the later ones in place,
  // so a swapped pair of checks would show up as the wrong text.
  const Case cases[] = {
      {"bad nick before the block", "ab", true, true, true, "Ник должен быть длиной от 3 до 16 символов"},
      {"block before the move", "Steve", true, true, true,
       "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера."},
      {"move", "Steve", false, true, true, "Дождитесь завершения переноса игровой папки"},
      {"verification or reset", "Steve", false, false, true, std::string(minecraft::kFileCheckBusyText)},
      {"all clear", "Steve", false, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    launch.blocked = c.blocked;
    minecraft::RELOCATION_BUSY = c.relocating;
    minecraft::FILE_CHECK_BUSY = c.checking;
    auto got = run_launch_prechecks(c.nick, launch, tuning);
    EXPECT_EQ(got ? std::string() : got.error(), c.error);
  }
}

TEST(LaunchPrechecks, EmergencyIsWarnedBeforeTheBlock) {
  LaunchTuning launch;
  launch.blocked = true;
  launch.emergency_start = true;
  Tuning tuning;
  tuning.launch = launch;
  test::LogLines log;
  // An emergency start does not lift the block: the launch is still refused, but the warning has
  // been logged by then.
  EXPECT_FALSE(run_launch_prechecks("Steve", launch, tuning));
  EXPECT_EQ(log.at(log::Level::Warn),
            (std::vector<std::string>{"[Launch] Аварийный старт: обновление, гейт и проверка сервера пропускаются"}));
}

}  // namespace
}  // namespace tarvelin
