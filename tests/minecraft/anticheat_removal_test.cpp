// Removing foreign entries and moving packs into and out of quarantine: links never followed,
// moves that fail, and file systems without a no-replace rename.
#include "minecraft/anticheat_removal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "launcher/tuning.hpp"
#include "platform/file_entries.hpp"
#include "minecraft/anticheat_fixture.hpp"
#include "support/child_process.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The immutable flag on a folder for as long as the object lives: nothing can be added to it
// or taken out, not even by the super-user. `held()` is false where the file system or the
// process's rights refuse the flag.
class ImmutableFolder {
 public:
  // The flags are read before they are changed because the destructor writes that same value back.
  // O_DIRECTORY makes the open fail on anything but a folder, and a failed open or read returns
  // early with held_ still false.
  explicit ImmutableFolder(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    // The set call replaces the whole flag word, so the new bit is added to the flags just read;
    // passing FS_IMMUTABLE_FL alone would drop the others.
    int on = flags_ | FS_IMMUTABLE_FL;
    held_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &on) == 0;
  }
  ~ImmutableFolder() {
    // This has to run while fd_ is still open. If the flag stayed on, nothing inside the folder
    // could be deleted, and a later remove_all of the game folder would fail.
    if (held_) (void)::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would share the descriptor: whichever object went first would lift the flag and close
  // the descriptor under the other.
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;
  bool held() const { return held_; }

 private:
  // Negative when the open failed. Otherwise it is owned here and closed by the destructor, even
  // when the flag was refused.
  int fd_;
  int flags_ = 0;
  bool held_ = false;
};

// Renames without RENAME_NOREPLACE, as on the mounts that answer it with EINVAL.
class NoReplaceUnsupported {
 public:
  // The destructor sets the switch to false rather than to its earlier value, so two nested
  // objects would end the emulation as soon as the inner one goes.
  NoReplaceUnsupported() { platform::set_no_replace_rename_unsupported_for_tests(true); }
  ~NoReplaceUnsupported() { platform::set_no_replace_rename_unsupported_for_tests(false); }
  NoReplaceUnsupported(const NoReplaceUnsupported&) = delete;
  NoReplaceUnsupported& operator=(const NoReplaceUnsupported&) = delete;
};

// The live settings and the removal hook are global and outlast a test, so the fixture resets
// them, while the folders hang below a temporary home that is new for each test.
class Removal : public ::testing::Test {
 protected:
  Removal() { LIVE_SETTINGS.store(std::nullopt); }
  ~Removal() override {
    // A test's hook may capture locals of the test body by reference, so one left installed would
    // point at variables that no longer exist.
    set_removal_hook_for_tests({});
    LIVE_SETTINGS.store(std::nullopt);
  }
  fs::path game() const { return home.root() / "game"; }
  fs::path quarantine() const { return game() / "resourcepacks-quarantine"; }
  // The entry is written anew at each call, so a test can put the same name back after the
  // previous one was moved or deleted.
  fs::path pack(const std::string& rel, const std::string& content = "pack") const {
    test::write_text(game() / rel, content);
    return game() / rel;
  }
  // A freshly built LiveSettings is stored, so settings other than quarantine_packs return to
  // their defaults instead of keeping what was there.
  static void set_quarantine_packs(bool on) {
    LiveSettings live;
    live.tuning.anticheat.quarantine_packs = on;
    LIVE_SETTINGS.store(live);
  }

  test::TempHome home;
};

// Covers a link met while a folder is being emptied and a link that is itself the thing to remove.
// In both cases the link must go and its target must keep its contents.
TEST_F(Removal, NeverFollowsALink) {
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "keep.txt", "mine");
  fs::create_directories(game() / "mods/pack");
  fs::create_directory_symlink(outside, game() / "mods/pack/link");
  fs::create_directory_symlink(outside, game() / "mods/top-link");
  test::write_text(game() / "mods/pack/a/b.txt", "x");

  EXPECT_TRUE(remove_robustly(game() / "mods/pack"));
  EXPECT_TRUE(remove_robustly(game() / "mods/top-link"));
  // A path that does not exist counts as removed: the answer tells whether the entry is gone, not
  // whether this call deleted it.
  EXPECT_TRUE(remove_robustly(game() / "mods/never-there"));
  EXPECT_EQ(test::names_in(game() / "mods"), std::vector<std::string>{});
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "mine");
}

TEST_F(Removal, RetriesThreeTimes200msApart) {
  // The gaps are compared for exact equality with 200ms, which works because waiting moves the
  // manual clock by just that much; a real clock would overshoot.
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  const fs::path target = pack("mods/held.jar");
  struct Case {
    int failures;
    bool gone;
    std::size_t tries;
  };
  // With two failures, tries 1 and 2 answer busy and try 3 reports the file gone, so the result is
  // true after three. Five failures outlast the three tries, and zero failures end after one.
  for (const Case c : {Case{5, false, 3}, Case{2, true, 3}, Case{0, true, 1}}) {
    std::vector<Clock::Monotonic> tries;
    set_removal_hook_for_tests([&](const fs::path& path) -> std::error_code {
      EXPECT_EQ(path, target);
      // Recorded before the comparison below, so the size already counts the current try and `<=`
      // gives exactly c.failures busy answers.
      tries.push_back(clock().now());
      if (static_cast<int>(tries.size()) <= c.failures) return std::make_error_code(std::errc::device_or_resource_busy);
      // "No such file" is an error code that the removal must take as success, since the entry is
      // gone either way.
      return std::make_error_code(std::errc::no_such_file_or_directory);
    });
    EXPECT_EQ(remove_robustly(target), c.gone) << c.failures;
    ASSERT_EQ(tries.size(), c.tries);
    for (std::size_t i = 1; i < tries.size(); ++i) EXPECT_EQ(tries[i] - tries[i - 1], 200ms);
  }
}

// The same name arrives three times. The first keeps it, and the later ones take the first free
// number in front, which leaves the extension intact.
TEST_F(Removal, QuarantineNeverReplacesAnything) {
  const std::vector<std::string> contents = {"first", "second", "third"};
  test::LogLines lines("Tarvelin::minecraft::anticheat");
  for (const auto& content : contents) ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/Foreign.zip", content)));
  fs::create_directories(game() / "texturepacks/Unpacked/assets");
  test::write_text(game() / "texturepacks/Unpacked/pack.mcmeta", "{}");
  // A folder moves as one entry under its last path component, so packs from texturepacks and
  // resourcepacks share the names of a single quarantine.
  ASSERT_TRUE(quarantine_file(game(), game() / "texturepacks/Unpacked"));

  EXPECT_EQ(test::names_in(quarantine()), (std::vector<std::string>{"1.Foreign.zip", "2.Foreign.zip", "Foreign.zip", "Unpacked"}));
  EXPECT_EQ(test::read_text(quarantine() / "Foreign.zip"), "first");
  EXPECT_EQ(test::read_text(quarantine() / "1.Foreign.zip"), "second");
  EXPECT_EQ(test::read_text(quarantine() / "2.Foreign.zip"), "third");
  EXPECT_EQ(test::read_text(quarantine() / "Unpacked/pack.mcmeta"), "{}");
  EXPECT_EQ(test::names_in(game() / "resourcepacks"), std::vector<std::string>{});
  EXPECT_EQ(lines.at(log::Level::Warn).front(), "[AntiCheat] Foreign.zip убран в resourcepacks-quarantine");
  // One warning per moved entry: three archives and one folder.
  EXPECT_EQ(lines.at(log::Level::Warn).size(), 4u);
}

TEST_F(Removal, NameThatIsNotUtf8KeepsItsBytes) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so a name that passed through a text
  // conversion on its way would no longer match.
  const std::string name = "pack-\xff\xfe.zip";
  ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/" + name, "bytes")));
  EXPECT_EQ(test::names_in(quarantine()), std::vector<std::string>{name});
  EXPECT_EQ(test::read_text(quarantine() / name), "bytes");
}

// True from quarantine_file means the pack has left its folder, not that it was kept: both halves
// end in deletion.
TEST_F(Removal, DeletedWhenQuarantineIsOffOrCannotBeMade) {
  set_quarantine_packs(false);
  ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/a.zip")));
  EXPECT_FALSE(fs::exists(game() / "resourcepacks/a.zip"));
  EXPECT_FALSE(fs::exists(quarantine()));

  set_quarantine_packs(true);
  // With a plain file under the quarantine's name the folder cannot be created, so the pack falls
  // back to deletion although quarantine is on.
  test::write_text(quarantine(), "a file where the folder should be");
  ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/b.zip")));
  EXPECT_FALSE(fs::exists(game() / "resourcepacks/b.zip"));
}

TEST_F(Removal, PackThatCannotMoveIsDeletedAndNothingEarlierIsReplaced) {
  // One byte short of the longest name: "1." in front of it is too long for any folder.
  const std::string longest = std::string(250, 'n') + ".zip";
  struct Case {
    std::string what;
    std::string pack;
    bool immutable;
  };
  // Both cases plant the same name in the quarantine first, so a number would be needed. The long
  // name has 250 + 4 = 254 bytes, which fits the Linux limit of 255, but "1." makes it 256.
  const std::vector<Case> cases = {
      {"the quarantine refuses new entries", "Earlier.zip", true},
      {"the next free name is too long", longest, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game());
    test::write_text(quarantine() / c.pack, "earlier");
    const auto before = test::tree_of(quarantine());
    const fs::path foreign = pack("resourcepacks/" + c.pack, "foreign");
    // Declared inside the loop so that the flag is lifted at the end of the round, also on
    // `continue`, before the next round empties the game folder. It is filled after the earlier
    // pack is written, which a frozen folder would refuse.
    std::optional<ImmutableFolder> frozen;
    if (c.immutable) {
      frozen.emplace(quarantine());
      // The too-long name below fails the same move on any file system.
      if (!frozen->held()) {
        // Setting the flag needs support from the file system and a privileged process, so a
        // refusal skips this case instead of failing the test.
        std::cerr << "note: the test folder's file system takes no immutable flag; case left out\n";
        continue;
      }
    }
    test::LogLines lines("Tarvelin::minecraft::anticheat");
    EXPECT_TRUE(quarantine_file(game(), foreign));
    EXPECT_FALSE(fs::exists(foreign));
    EXPECT_EQ(test::tree_of(quarantine()), before);
    // The warning belongs to a successful move, so a pack that was deleted instead must not be
    // reported as quarantined.
    EXPECT_TRUE(lines.at(log::Level::Warn).empty());

    // A pack that can be neither moved nor deleted stays, and the answer says so.
    const fs::path held = pack("resourcepacks/" + c.pack, "held");
    // The move still fails for the reason set up above, and now the deletion that follows it fails
    // as well.
    set_removal_hook_for_tests([](const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); });
    auto manual = std::make_shared<ManualClock>();
    ScopedClock scoped(manual);
    EXPECT_FALSE(quarantine_file(game(), held));
    // The next round needs real deletion again for its first pack, so the hook must not stay
    // installed.
    set_removal_hook_for_tests({});
    EXPECT_EQ(test::read_text(held), "held");
    EXPECT_EQ(test::tree_of(quarantine()), before);
  }
}

// A plain rename silently replaces an existing file or an empty folder, so without the kernel's
// flag the numbering has to hold by other means. Files, folders and links are tried.
TEST_F(Removal, WithoutNoReplaceRenameNothingIsOverwritten) {
  NoReplaceUnsupported no_replace;
  for (const std::string content : {"first", "second", "third"}) {
    ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/Foreign.zip", content)));
  }
  for (const std::string content : {"one", "two"}) {
    test::write_text(game() / "texturepacks/Unpacked/pack.mcmeta", content);
    ASSERT_TRUE(quarantine_file(game(), game() / "texturepacks/Unpacked"));
    // The relative target does not exist beside the link, so this also shows that a dangling link
    // is moved as an entry, with its text unchanged and unresolved.
    fs::create_symlink("Unpacked/pack.mcmeta", game() / "resourcepacks/alias.zip");
    ASSERT_TRUE(quarantine_file(game(), game() / "resourcepacks/alias.zip"));
  }
  EXPECT_EQ(test::tree_of(quarantine()), (std::map<std::string, std::string>{
                                             {"Foreign.zip", "first"},
                                             {"1.Foreign.zip", "second"},
                                             {"2.Foreign.zip", "third"},
                                             {"Unpacked", "folder"},
                                             {"Unpacked/pack.mcmeta", "one"},
                                             {"1.Unpacked", "folder"},
                                             {"1.Unpacked/pack.mcmeta", "two"},
                                             {"alias.zip", "link to Unpacked/pack.mcmeta"},
                                             {"1.alias.zip", "link to Unpacked/pack.mcmeta"},
                                         }));
  EXPECT_EQ(test::names_in(game() / "resourcepacks"), std::vector<std::string>{});
  EXPECT_EQ(test::names_in(game() / "texturepacks"), std::vector<std::string>{});

  // A taken name is answered as taken, for a file and for a folder, and both sides stay.
  auto from = platform::open_folder(quarantine());
  ASSERT_TRUE(from);
  EXPECT_EQ(platform::rename_no_replace_at(*from, "1.Foreign.zip", *from, "Foreign.zip"), std::errc::file_exists);
  // A plain rename onto a folder with contents fails with "directory not empty", so the folder is
  // checked separately to give the same "file exists" answer as a file.
  EXPECT_EQ(platform::rename_no_replace_at(*from, "1.Unpacked", *from, "Unpacked"), std::errc::file_exists);
  EXPECT_EQ(test::read_text(quarantine() / "Foreign.zip"), "first");
  EXPECT_EQ(test::read_text(quarantine() / "1.Foreign.zip"), "second");
  EXPECT_EQ(test::read_text(quarantine() / "Unpacked/pack.mcmeta"), "one");
  EXPECT_EQ(test::read_text(quarantine() / "1.Unpacked/pack.mcmeta"), "two");
}

TEST_F(Removal, LinkedFoldersAreNeitherEnteredNorFilled) {
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "Old.zip", "the player's own");
  test::write_text(outside / "Kept/pack.mcmeta", "{}");
  const auto before = test::tree_of(outside);
  for (bool quarantine_packs : {true, false}) {
    SCOPED_TRACE(quarantine_packs);
    set_quarantine_packs(quarantine_packs);
    // remove_all deletes a link left from the previous round without entering it, so the outside
    // folder survives the reset.
    fs::remove_all(game());
    fs::create_directories(game());
    fs::create_directory_symlink(outside, quarantine());
    test::LogLines lines("Tarvelin::minecraft::anticheat");
    // A linked quarantine takes nothing in: the foreign pack is deleted, the outside stays.
    EXPECT_TRUE(quarantine_file(game(), pack("resourcepacks/New.zip")));
    EXPECT_FALSE(fs::exists(game() / "resourcepacks/New.zip"));
    // The name Old.zip is free in resourcepacks, so the refusal here comes from the linked
    // quarantine and not from a clash.
    EXPECT_FALSE(return_from_quarantine(game(), quarantine() / "Old.zip"));
    EXPECT_EQ(test::tree_of(outside), before);
    // Two calls met the link, yet one line is expected with quarantine on and none with it off.
    EXPECT_EQ(lines.at(log::Level::Warn),
              quarantine_packs ? std::vector<std::string>{"[AntiCheat] Папка resourcepacks-quarantine — символическая ссылка, "
                                                          "в неё и из неё ничего не переносится"}
                               : std::vector<std::string>{});

    // A linked pack folder is not reached through: its entries are neither moved nor deleted.
    fs::remove(quarantine());
    // The earlier pack() call made a real resourcepacks folder, which must go before a link can
    // take its name.
    fs::remove_all(game() / "resourcepacks");
    fs::create_directory_symlink(outside, game() / "resourcepacks");
    // False in both modes: with quarantine off a deletion through the link would destroy the
    // outside file, with it on a move would carry it away.
    EXPECT_FALSE(quarantine_file(game(), game() / "resourcepacks/Old.zip"));
    EXPECT_FALSE(quarantine_file(game(), game() / "resourcepacks/Kept"));
    EXPECT_EQ(test::tree_of(outside), before);
    EXPECT_FALSE(fs::exists(quarantine() / "Old.zip"));
  }
}

// A returning pack gets no number when its name is taken; it stays in the quarantine and both
// files keep their contents.
TEST_F(Removal, ReturnOnlyToAFreeName) {
  test::write_text(quarantine() / "Allowed.zip", "a");
  test::write_text(quarantine() / "Taken.zip", "q");
  test::write_text(game() / "resourcepacks/Taken.zip", "r");
  EXPECT_TRUE(return_from_quarantine(game(), quarantine() / "Allowed.zip"));
  EXPECT_FALSE(return_from_quarantine(game(), quarantine() / "Taken.zip"));
  EXPECT_EQ(test::names_in(quarantine()), std::vector<std::string>{"Taken.zip"});
  EXPECT_EQ(test::read_text(game() / "resourcepacks/Allowed.zip"), "a");
  EXPECT_EQ(test::read_text(game() / "resourcepacks/Taken.zip"), "r");
}

}  // namespace
}  // namespace tarvelin::minecraft
