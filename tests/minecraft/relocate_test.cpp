/*
 * Moves real files between folders of a temporary home and checks what a move leaves behind: its
 * events, its result, the saved folder setting, the files on both sides and the busy flag. One
 * test apart from these pins the JSON text of a status. A test that needs only a target goes
 * through call_move and so through the command dispatcher, while one that must interfere midway
 * calls relocate_game_dir directly with an after_copy hook, which runs once the copies exist and
 * before they are verified. The order relied on throughout is scan, copy, verify, switch of the
 * settings, then removal of the old folder, so a failure before the switch must leave the old
 * folder configured and intact.
 */
#include "minecraft/relocate.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "core/safe_write.hpp"
#include "launcher/uitext_defaults.hpp"
#include "minecraft/relocate_fixture.hpp"
#include "support/log_lines.hpp"

namespace tarvelin::minecraft::test_relocate {
namespace {

using nlohmann::json;

TEST(RelocateStatusText, MembersKeepTheirOrderAndErrorIsNullUntilAFailure) {
  EXPECT_EQ(to_json_text(RelocateStatus{"scan", 1, "Подсчёт файлов...", false, std::nullopt}),
            R"({"phase":"scan","progress":1,"detail":"Подсчёт файлов...","done":false,"error":null})");
  EXPECT_EQ(to_json_text(RelocateStatus{"error", 0, "", true, "нет \"места\""}),
            R"({"phase":"error","progress":0,"detail":"","done":true,"error":"нет \"места\""})");
}

TEST_F(Relocate, OneFileMovesWithEveryPhaseReportedOnce) {
  test::write_text(old_dir / "mods/a.jar", "0123456789");
  // Has to exist before the move starts, since the log check at the end expects the completion
  // line and nothing else.
  test::LogLines log{std::string(kRelocateTarget)};

  auto r = call_move(new_dir.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json(nullptr));

  EXPECT_EQ(port->lines(), (std::vector<std::string>{
                               scan_line(),
                               copy_line(70, 1, 1),
                               verify_line(70, 1, 1),
                               "switch 96 Переключение на новую папку...",
                               "cleanup 98 Удаление старой папки...",
                               "done 100 " + new_dir.string(),
                           }));
  // The bound is written as i + 1 < size so that the last event, the only one with done set, is
  // left out, and so that an empty list does not wrap around as size() - 1 would.
  auto events = port->events();
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["done"], false) << i;
    EXPECT_EQ(events[i]["error"], nullptr) << i;
  }
  // The path is pasted into the JSON unescaped, which works as long as the temporary path holds no
  // quote or backslash.
  EXPECT_EQ(port->texts().back(),
            R"({"phase":"done","progress":100,"detail":")" + new_dir.string() + R"(","done":true,"error":null})");

  EXPECT_EQ(test::read_text(new_dir / "mods/a.jar"), "0123456789");
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_EQ(configured_dir(), new_dir);
  EXPECT_FALSE(RELOCATION_BUSY.load());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Tarvelin::minecraft::relocate: Перенос завершён: " +
                                                   old_dir.string() + " -> " + new_dir.string()}));
}

// Reports come for files 1, 26 and 51 while copying and for 1 and 51 while verifying, plus the
// last file in both phases. The copy figures match 70 * done / 60 cut to a whole number, with the
// first held at 2: 26 files give 30 and 51 give 59. The verify figures match 70 + 25 * (done - 1)
// / 60: file 51 gives 90 and file 60 gives 94.
TEST_F(Relocate, SixtyFilesReportEveryTwentyFifthCopyAndEveryFiftiethCheck) {
  for (int i = 0; i < 60; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "config/f%02d.txt", i);
    test::write_text(old_dir / name, std::string(100, static_cast<char>('a' + i % 26)));
  }
  // Blanks around the folder are the page's typing, not part of the name.
  ASSERT_TRUE(call_move("  " + new_dir.string() + "\t"));
  EXPECT_EQ(port->lines(), (std::vector<std::string>{
                               scan_line(),
                               copy_line(2, 1, 60),
                               copy_line(30, 26, 60),
                               copy_line(59, 51, 60),
                               copy_line(70, 60, 60),
                               verify_line(70, 1, 60),
                               verify_line(90, 51, 60),
                               verify_line(94, 60, 60),
                               "switch 96 Переключение на новую папку...",
                               "cleanup 98 Удаление старой папки...",
                               "done 100 " + new_dir.string(),
                           }));
  EXPECT_EQ(tree_of(new_dir).size(), 60u);
  EXPECT_EQ(configured_dir(), new_dir);
}

// The fixture only names old_dir in the settings and never creates it, so writing no files here is
// what sets up the case.
TEST_F(Relocate, MissingCurrentFolderSwitchesTheSettingsAtOnce) {
  auto r = call_move(new_dir.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(port->lines(), (std::vector<std::string>{"done 100 " + new_dir.string()}));
  EXPECT_EQ(configured_dir(), new_dir);
  EXPECT_FALSE(fs::exists(new_dir)) << "nothing to copy, nothing made";
  EXPECT_FALSE(RELOCATION_BUSY.load());
}

// Folders do not count as content, and that is known only after the scan, so one scan line comes
// before the error. The refusal still has to come before the new folder is created.
TEST_F(Relocate, FolderWithOnlyEmptySubfoldersIsRefusedAndNothingChanges) {
  fs::create_directories(old_dir / "mods/empty");
  fs::create_directories(old_dir / "saves");
  auto r = call_move(new_dir.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ui_text_default("move.empty"));
  EXPECT_EQ(port->lines(), (std::vector<std::string>{scan_line(), "error 0 "}));
  EXPECT_EQ(port->events().back(), error_event(r.error()));
  EXPECT_TRUE(fs::is_directory(old_dir / "mods/empty"));
  EXPECT_FALSE(fs::exists(new_dir));
  EXPECT_EQ(configured_dir(), old_dir);
  EXPECT_FALSE(RELOCATION_BUSY.load());
}

// Overlap has to be judged on resolved paths, not on the typed text: a trailing slash, a "mods/.."
// detour and a symlink all lead back to the same folder. Targets that do not exist yet must be
// caught too, as "alias/later" lies inside the current folder only once the link is followed.
TEST_F(Relocate, TargetsThatOverlapTheCurrentFolderAreRefusedBeforeAnyWork) {
  test::write_text(old_dir / "mods/a.jar", "a");
  fs::create_directories(old_dir / "existing");
  fs::create_directory_symlink(old_dir, home.root() / "alias");
  const std::string old_text = old_dir.string();
  struct Case {
    std::string new_dir;
    std::string error;
  };
  const std::vector<Case> cases = {
      {old_text + "/", "Новая папка совпадает с текущей"},
      {old_text + "/./mods/..", "Новая папка совпадает с текущей"},
      {(home.root() / "alias").string(), "Новая папка совпадает с текущей"},
      {old_text + "/existing", "Новая папка не может находиться внутри текущей"},
      {old_text + "/not/yet/made", "Новая папка не может находиться внутри текущей"},
      {(home.root() / "alias/later").string(), "Новая папка не может находиться внутри текущей"},
      {home.root().string(), "Текущая папка не может находиться внутри новой"},
      {" \t ", "Не выбрана новая папка"},
  };
  // Holds files and links only, since tree_of skips folders. A stray folder made for
  // "not/yet/made" would not show here, hence the separate check after the loop.
  const auto before = tree_of(old_dir);
  for (const auto& c : cases) {
    auto r = call_move(c.new_dir);
    ASSERT_FALSE(r) << c.new_dir;
    EXPECT_EQ(r.error(), c.error) << c.new_dir;
    EXPECT_EQ(port->events().back(), error_event(c.error)) << c.new_dir;
    EXPECT_EQ(port->events().size(), 1u) << c.new_dir << ": no scan, nothing copied";
    EXPECT_EQ(tree_of(old_dir), before) << c.new_dir;
    EXPECT_EQ(configured_dir(), old_dir) << c.new_dir;
    EXPECT_FALSE(RELOCATION_BUSY.load()) << c.new_dir;
    // A fresh port for each case keeps the count of one event meaningful, as events would
    // otherwise add up from case to case.
    set_shell_port(port = std::make_shared<MovePort>());
  }
  EXPECT_FALSE(fs::exists(old_dir / "not"));
}

// Each flag is raised alone, so each must block the move by itself and with its own text. It is
// lowered right after the call, before the checks, so that a failed check does not carry it into
// the next case.
TEST_F(Relocate, NoMoveWhileALaunchOrAFileCheckRuns) {
  test::write_text(old_dir / "mods/a.jar", "a");
  struct Case {
    std::atomic<bool>* flag;
    std::string_view text;
  };
  for (const auto& c : {Case{&LAUNCH_IN_PROGRESS, kMoveWhileLaunchText}, Case{&FILE_CHECK_BUSY, kMoveWhileCheckText}}) {
    *c.flag = true;
    auto r = call_move(new_dir.string());
    *c.flag = false;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(port->events(), (std::vector<json>{error_event(std::string(c.text))}));
    EXPECT_FALSE(RELOCATION_BUSY.load()) << "the refused move gives the flag back";
    EXPECT_FALSE(fs::exists(new_dir));
    EXPECT_EQ(configured_dir(), old_dir);
    set_shell_port(port = std::make_shared<MovePort>());
  }
}

TEST_F(Relocate, SecondMoveIsRejectedAtOnceAndTheFirstGoesOn) {
  test::write_text(old_dir / "mods/a.jar", "first");
  // Two-way handshake: copied tells the test that the first move has reached its hook, and go_on
  // holds it there. The first move is therefore known to be in progress when the second call is
  // made, with no sleeping or guessing.
  std::promise<void> copied, go_on;
  auto go = go_on.get_future().share();
  RelocateHooks hooks;
  hooks.after_copy = [&] {
    copied.set_value();
    go.wait();
  };
  std::thread first([&] { EXPECT_TRUE(relocate_game_dir(new_dir.string(), hooks)); });
  ASSERT_EQ(copied.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  const auto events_before = port->texts();
  // The first move is parked until go_on is set further down, so a second call that queued behind
  // it could not answer here. A reply within the ten seconds shows that it was turned away at
  // once.
  auto second = call_move((home.root() / "elsewhere").string(), std::chrono::seconds(10));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Перенос уже выполняется");
  EXPECT_EQ(port->texts(), events_before) << "the rejection sends no event";
  EXPECT_TRUE(RELOCATION_BUSY.load()) << "the flag belongs to the running move";

  go_on.set_value();
  first.join();
  EXPECT_FALSE(RELOCATION_BUSY.load());
  EXPECT_EQ(port->lines().back(), "done 100 " + new_dir.string());
  EXPECT_EQ(test::read_text(new_dir / "mods/a.jar"), "first");
  EXPECT_FALSE(fs::exists(home.root() / "elsewhere"));
  EXPECT_EQ(configured_dir(), new_dir);
}

// The damaged text has the same ten bytes of length as "more bytes", so comparing sizes would not
// notice it; the check has to look at the content. The report for file 2 of 2 never appears, which
// leaves 1 of 2 as the last line before the error.
TEST_F(Relocate, CopyDamagedBeforeItsCheckFailsAndLeavesTheOldFolderInCharge) {
  test::write_text(old_dir / "mods/a.jar", "good bytes");
  test::write_text(old_dir / "mods/b.jar", "more bytes");
  RelocateHooks hooks;
  hooks.after_copy = [&] { test::write_text(new_dir / "mods/b.jar", "bad bytes!"); };
  auto r = relocate_game_dir(new_dir.string(), hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Верификация не прошла: " + (new_dir / "mods/b.jar").string() + " повреждён при копировании");
  EXPECT_EQ(port->events().back(), error_event(r.error()));
  EXPECT_EQ(port->lines()[port->lines().size() - 2], verify_line(70, 1, 2))
      << "the first copy passed its check";
  EXPECT_EQ(configured_dir(), old_dir);
  EXPECT_EQ(test::read_text(old_dir / "mods/b.jar"), "more bytes");
  EXPECT_EQ(test::read_text(new_dir / "mods/a.jar"), "good bytes") << "the partial new folder stays";
  EXPECT_FALSE(RELOCATION_BUSY.load());
}

// The exception must not escape relocate_game_dir: it comes back as an ordinary error made of a
// fixed prefix and the what() text, and the busy flag is released on this path as well.
TEST_F(Relocate, CopyJobThatThrowsIsReportedAsCrashed) {
  test::write_text(old_dir / "mods/a.jar", "a");
  RelocateHooks hooks;
  hooks.after_copy = [] { throw std::runtime_error("диск отключён"); };
  auto r = relocate_game_dir(new_dir.string(), hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Задача переноса упала: диск отключён");
  EXPECT_EQ(port->events().back(), error_event(r.error()));
  EXPECT_EQ(configured_dir(), old_dir);
  EXPECT_TRUE(fs::exists(old_dir / "mods/a.jar"));
  EXPECT_FALSE(RELOCATION_BUSY.load());
}

// The second to last line is the switch, which proves that the copy and its check had passed and
// that the save itself failed. Both folders are then complete, and the settings still name the old
// one.
TEST_F(Relocate, FailedSettingsSaveAtTheSwitchKeepsBothFolders) {
  test::write_text(old_dir / "mods/a.jar", "a");
  auto config_file = user_config_path();
  ASSERT_TRUE(config_file);
  RelocateHooks hooks;
  // A folder where the save puts its temporary file makes the save fail.
  hooks.after_copy = [&] { fs::create_directories(files::temp_path_for(*config_file) / "x"); };
  auto r = relocate_game_dir(new_dir.string(), hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), files::os_error_text(EISDIR));
  EXPECT_EQ(port->lines()[port->lines().size() - 2], "switch 96 Переключение на новую папку...");
  EXPECT_EQ(port->events().back(), error_event(r.error()));
  EXPECT_EQ(configured_dir(), old_dir);
  EXPECT_EQ(test::read_text(old_dir / "mods/a.jar"), "a");
  EXPECT_EQ(test::read_text(new_dir / "mods/a.jar"), "a");
}

// Marks a file immutable (so not even root may delete it) while it lives.
class Immutable {
 public:
  // Setting the flag needs both a file system that supports it and enough privilege, so the
  // outcome is kept in held_ instead of being assumed. The destructor then undoes only what was
  // really set.
  explicit Immutable(const fs::path& file) : file_(file) { held_ = set(true); }
  ~Immutable() {
    if (held_) set(false);
  }
  bool held() const { return held_; }

 private:
  bool set(bool on) {
    // Read-only is enough for these ioctls, and it is required for clearing the flag: an immutable
    // file cannot be opened for writing.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes. If that read fails,
    // ok is false and the && below skips the write, which would otherwise store flags built from
    // zero.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  fs::path file_;
  bool held_ = false;
};

TEST_F(Relocate, OldFolderThatResistsRemovalIsWarnedAboutAndTheMoveStillSucceeds) {
  test::write_text(old_dir / "mods/a.jar", "a");
  test::write_text(old_dir / "mods/b.jar", "b");
  // Local to the test body, so it is destroyed before the fixture's temporary home, also when the
  // test returns early through a skip or a failed assertion. The file is then deletable again by
  // the time the home is cleaned up.
  std::optional<Immutable> stuck;
  RelocateHooks hooks;
  // The original is locked only after it has been copied, so the earlier phases run as usual and
  // just the removal of the old folder meets the obstacle.
  hooks.after_copy = [&] { stuck.emplace(old_dir / "mods/a.jar"); };
  test::LogLines log{std::string(kRelocateTarget)};
  auto r = relocate_game_dir(new_dir.string(), hooks);
  // This can be decided only after the move, because the attempt to lock the file happens inside
  // the hook.
  if (!stuck || !stuck->held()) GTEST_SKIP() << "this file system (or user) cannot mark files immutable";
  ASSERT_TRUE(r) << r.error();
  // By the time removal fails, the settings already point to the verified copy, so the leftover
  // costs a warning and not the result. EPERM is what Linux returns for deleting an immutable
  // file.
  EXPECT_EQ(log.starting("WARN"),
            (std::vector<std::string>{"WARN Tarvelin::minecraft::relocate: Не удалось полностью удалить старую папку: " +
                                      files::os_error_text(EPERM)}));
  EXPECT_EQ(port->lines().back(), "done 100 " + new_dir.string());
  EXPECT_EQ(configured_dir(), new_dir);
  EXPECT_EQ(test::read_text(new_dir / "mods/a.jar"), "a");
  EXPECT_FALSE(RELOCATION_BUSY.load());
}

TEST_F(Relocate, UnreadableSettingsFileStopsTheMoveAndStaysAsItWas) {
  test::write_text(old_dir / "mods/a.jar", "a");
  auto config_file = user_config_path();
  ASSERT_TRUE(config_file);
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so the text fails to load although its
  // braces and quotes are in order.
  const std::string unreadable = "{\"username\":\"\xff\xfe\"}";
  test::write_text(*config_file, unreadable);
  auto r = call_move(new_dir.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(port->events(), (std::vector<json>{error_event(r.error())}));
  // The file must survive byte for byte; saving defaults plus the new folder over it would lose
  // whatever else the player had in it.
  EXPECT_EQ(test::read_text(*config_file), unreadable);
  EXPECT_TRUE(fs::exists(old_dir / "mods/a.jar"));
  EXPECT_FALSE(fs::exists(new_dir));
}

TEST_F(Relocate, NewFolderWithFilesKeepsItsOwnAndGetsTheSamePathsReplaced) {
  test::write_text(old_dir / "mods/a.jar", "from the game");
  test::write_text(old_dir / "options.txt", "fov:90");
  // Longer than its replacement on purpose: overwriting without truncation would leave the tail of
  // this text behind "from the game".
  test::write_text(new_dir / "mods/a.jar", "older copy, longer than the new one");
  test::write_text(new_dir / "notes/mine.txt", "the player's");
  // A link already standing where a copy goes is replaced, never written through.
  test::write_text(home.root() / "outside.txt", "outside");
  fs::create_symlink(home.root() / "outside.txt", new_dir / "options.txt");

  ASSERT_TRUE(call_move(new_dir.string()));
  // The "f:" mark on options.txt shows that the link gave way to a regular file, since tree_of
  // would list a surviving link as "l:" with its target.
  EXPECT_EQ(tree_of(new_dir), (std::map<std::string, std::string>{{"mods/a.jar", "f:from the game"},
                                                                   {"notes/mine.txt", "f:the player's"},
                                                                   {"options.txt", "f:fov:90"}}));
  EXPECT_EQ(test::read_text(home.root() / "outside.txt"), "outside");
  EXPECT_FALSE(fs::exists(old_dir));
}

TEST_F(Relocate, RootOrBareNameTargetGetsTheProductFolderLikeTheSettings) {
  test::write_text(old_dir / "mods/a.jar", "a");
  const fs::path bare_parent = home.root() / "work";
  fs::create_directories(bare_parent);
  // A bare name is relative to the working folder; the settings resolve it the same way.
  struct Cwd {
    fs::path saved = fs::current_path();
    ~Cwd() { fs::current_path(saved); }
  } cwd;
  fs::current_path(bare_parent);
  ASSERT_TRUE(call_move("Games"));
  // The setting keeps the name as typed, and resolve_game_dir adds the product folder when it is
  // read. The move has to copy to that resolved place, or the game would look in a folder without
  // files; the done event still shows the typed name.
  EXPECT_EQ(configured_dir(), fs::path("Games"));
  EXPECT_EQ(resolve_game_dir(load_user_config()), fs::path("Games/Tarvelin"));
  EXPECT_EQ(test::read_text(bare_parent / "Games/Tarvelin/mods/a.jar"), "a");
  EXPECT_FALSE(fs::exists(bare_parent / "Games/mods"));
  EXPECT_EQ(port->lines().back(), "done 100 Games");
}

}  // namespace
}  // namespace tarvelin::minecraft::test_relocate
