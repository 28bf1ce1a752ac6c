// Removing foreign entries and moving packs into and out of quarantine, links and other file
// systems included.
#include "minecraft/anticheat_removal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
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

// A folder on another file system (tmpfs), removed again.
class OtherDisk {
 public:
  OtherDisk() : root_(fs::path("/dev/shm") / ("tarvelin-ac-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    fs::create_directories(root_);
  }
  ~OtherDisk() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path root_;
};

class Removal : public ::testing::Test {
 protected:
  Removal() { LIVE_SETTINGS.store(std::nullopt); }
  ~Removal() override {
    set_removal_hook_for_tests({});
    LIVE_SETTINGS.store(std::nullopt);
  }
  fs::path game() const { return home.root() / "game"; }
  fs::path quarantine() const { return game() / "resourcepacks-quarantine"; }
  fs::path pack(const std::string& rel, const std::string& content = "pack") const {
    test::write_text(game() / rel, content);
    return game() / rel;
  }
  static void set_quarantine_packs(bool on) {
    LiveSettings live;
    live.tuning.anticheat.quarantine_packs = on;
    LIVE_SETTINGS.store(live);
  }

  test::TempHome home;
};

TEST_F(Removal, NeverFollowsALink) {
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "keep.txt", "mine");
  fs::create_directories(game() / "mods/pack");
  fs::create_directory_symlink(outside, game() / "mods/pack/link");
  fs::create_directory_symlink(outside, game() / "mods/top-link");
  test::write_text(game() / "mods/pack/a/b.txt", "x");

  EXPECT_TRUE(remove_robustly(game() / "mods/pack"));
  EXPECT_TRUE(remove_robustly(game() / "mods/top-link"));
  EXPECT_TRUE(remove_robustly(game() / "mods/never-there"));
  EXPECT_EQ(test::names_in(game() / "mods"), std::vector<std::string>{});
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "mine");
}

TEST_F(Removal, RetriesThreeTimes200msApart) {
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  const fs::path target = pack("mods/held.jar");
  struct Case {
    int failures;
    bool gone;
    std::size_t tries;
  };
  for (const Case c : {Case{5, false, 3}, Case{2, true, 3}, Case{0, true, 1}}) {
    std::vector<Clock::Monotonic> tries;
    set_removal_hook_for_tests([&](const fs::path& path) -> std::error_code {
      EXPECT_EQ(path, target);
      tries.push_back(clock().now());
      if (static_cast<int>(tries.size()) <= c.failures) return std::make_error_code(std::errc::device_or_resource_busy);
      return std::make_error_code(std::errc::no_such_file_or_directory);
    });
    EXPECT_EQ(remove_robustly(target), c.gone) << c.failures;
    ASSERT_EQ(tries.size(), c.tries);
    for (std::size_t i = 1; i < tries.size(); ++i) EXPECT_EQ(tries[i] - tries[i - 1], 200ms);
  }
}

TEST_F(Removal, QuarantineNeverReplacesAnything) {
  const std::vector<std::string> contents = {"first", "second", "third"};
  test::LogLines lines("Tarvelin::minecraft::anticheat");
  for (const auto& content : contents) ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/Foreign.zip", content)));
  fs::create_directories(game() / "texturepacks/Unpacked/assets");
  test::write_text(game() / "texturepacks/Unpacked/pack.mcmeta", "{}");
  ASSERT_TRUE(quarantine_file(game(), game() / "texturepacks/Unpacked"));

  EXPECT_EQ(test::names_in(quarantine()), (std::vector<std::string>{"1.Foreign.zip", "2.Foreign.zip", "Foreign.zip", "Unpacked"}));
  EXPECT_EQ(test::read_text(quarantine() / "Foreign.zip"), "first");
  EXPECT_EQ(test::read_text(quarantine() / "1.Foreign.zip"), "second");
  EXPECT_EQ(test::read_text(quarantine() / "2.Foreign.zip"), "third");
  EXPECT_EQ(test::read_text(quarantine() / "Unpacked/pack.mcmeta"), "{}");
  EXPECT_EQ(test::names_in(game() / "resourcepacks"), std::vector<std::string>{});
  EXPECT_EQ(lines.at(log::Level::Warn).front(), "[AntiCheat] Foreign.zip убран в resourcepacks-quarantine");
  EXPECT_EQ(lines.at(log::Level::Warn).size(), 4u);
}

TEST_F(Removal, NameThatIsNotUtf8KeepsItsBytes) {
  const std::string name = "pack-\xff\xfe.zip";
  ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/" + name, "bytes")));
  EXPECT_EQ(test::names_in(quarantine()), std::vector<std::string>{name});
  EXPECT_EQ(test::read_text(quarantine() / name), "bytes");
}

TEST_F(Removal, DeletedWhenQuarantineIsOffOrCannotBeMade) {
  set_quarantine_packs(false);
  ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/a.zip")));
  EXPECT_FALSE(fs::exists(game() / "resourcepacks/a.zip"));
  EXPECT_FALSE(fs::exists(quarantine()));

  set_quarantine_packs(true);
  test::write_text(quarantine(), "a file where the folder should be");
  ASSERT_TRUE(quarantine_file(game(), pack("resourcepacks/b.zip")));
  EXPECT_FALSE(fs::exists(game() / "resourcepacks/b.zip"));
}

TEST_F(Removal, AcrossFileSystemsCopiesChecksThenRemoves) {
  OtherDisk disk;
  test::write_text(disk.root() / "packs/Big.zip", std::string(3 << 20, 'z'));
  test::write_text(disk.root() / "packs/Folder/assets/x.png", "png");
  fs::create_symlink("assets/x.png", disk.root() / "packs/Folder/alias");
  fs::create_directories(game());
  fs::create_directory_symlink(disk.root() / "packs", game() / "resourcepacks");
  test::write_text(quarantine() / "Big.zip", "taken");

  ASSERT_TRUE(quarantine_file(game(), game() / "resourcepacks/Big.zip"));
  ASSERT_TRUE(quarantine_file(game(), game() / "resourcepacks/Folder"));
  EXPECT_EQ(test::names_in(disk.root() / "packs"), std::vector<std::string>{});
  EXPECT_EQ(test::read_text(quarantine() / "1.Big.zip"), std::string(3 << 20, 'z'));
  EXPECT_EQ(test::read_text(quarantine() / "Big.zip"), "taken");
  EXPECT_EQ(test::read_text(quarantine() / "Folder/assets/x.png"), "png");
  EXPECT_EQ(fs::read_symlink(quarantine() / "Folder/alias"), "assets/x.png");

  // A source that cannot be removed keeps the pack where it was and leaves no copy behind.
  test::write_text(disk.root() / "packs/Held.zip", "held");
  set_removal_hook_for_tests([](const fs::path&) { return std::make_error_code(std::errc::device_or_resource_busy); });
  auto manual = std::make_shared<ManualClock>();
  ScopedClock scoped(manual);
  EXPECT_FALSE(quarantine_file(game(), game() / "resourcepacks/Held.zip"));
  EXPECT_EQ(test::read_text(disk.root() / "packs/Held.zip"), "held");
  EXPECT_FALSE(fs::exists(quarantine() / "Held.zip"));
}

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
