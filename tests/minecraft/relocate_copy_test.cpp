// The file work of a move: links, room on the target, the old folder's removal, and one
// large move end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "minecraft/relocate.hpp"
#include "minecraft/relocate_fixture.hpp"
#include "platform/disk_space.hpp"
#include "support/log_lines.hpp"

namespace tarvelin::minecraft::test_relocate {
namespace {

using nlohmann::json;

TEST_F(Relocate, LinksAreCopiedAsLinksAndNeverFollowed) {
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "secret.txt", "not the game's");
  test::write_text(old_dir / "mods/a.jar", "a");
  fs::create_directory_symlink(outside, old_dir / "linked");          // a folder outside
  fs::create_directory_symlink(".", old_dir / "mods/self");            // a loop onto its own folder
  fs::create_directory_symlink("../mods", old_dir / "mods/up");        // a loop through the parent
  fs::create_symlink("nowhere/at/all", old_dir / "gone");              // dangling
  fs::create_symlink("mods/a.jar", old_dir / "shortcut.jar");          // to a file inside
  fs::permissions(old_dir / "mods/a.jar", fs::perms(0755));             // the Java runtime needs its x bits

  auto r = call_move(new_dir.string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree_of(new_dir), (std::map<std::string, std::string>{{"gone", "l:nowhere/at/all"},
                                                                   {"linked", "l:" + outside.string()},
                                                                   {"mods/a.jar", "f:a"},
                                                                   {"mods/self", "l:."},
                                                                   {"mods/up", "l:../mods"},
                                                                   {"shortcut.jar", "l:mods/a.jar"}}));
  EXPECT_TRUE(fs::is_symlink(new_dir / "linked")) << "nothing from outside was copied as data";
  EXPECT_EQ(fs::status(new_dir / "mods/a.jar").permissions(), fs::perms(0755));
  // Links count among the entries but carry no bytes. The entries are copied several at once,
  // so the first one reported finished is a link (no bytes yet) or the one file (all of them).
  const std::string first = port->lines()[1];
  EXPECT_TRUE(first == copy_line(1, 1, 6) || first == copy_line(70, 1, 6)) << first;
  EXPECT_EQ(port->lines()[2], copy_line(70, 6, 6));
  EXPECT_FALSE(fs::exists(fs::symlink_status(old_dir)));
  EXPECT_EQ(test::read_text(outside / "secret.txt"), "not the game's") << "removal went through no link";
}

// A new folder that already holds a link where the copy needs a folder (at any depth) leads
// the copy nowhere: the move fails at that folder before a byte is copied, the linked folder
// elsewhere keeps its bytes, and the game stays where it was.
TEST_F(Relocate, LinkedFolderInTheNewFolderIsNeverWrittenThrough) {
  const fs::path outside = home.root() / "shared-config";
  test::write_text(old_dir / "mods/a.jar", "a");
  test::write_text(old_dir / "config/options.txt", "the game's options");
  test::write_text(old_dir / "config/sub/deep.txt", "the game's deep file");
  for (const std::string linked : {"config", "config/sub"}) {
    SCOPED_TRACE(linked);
    fs::remove_all(new_dir);
    fs::remove_all(outside);
    test::write_text(outside / "options.txt", "another game's options");
    test::write_text(outside / "deep.txt", "another game's deep file");
    fs::create_directories((new_dir / linked).parent_path());
    fs::create_directory_symlink(outside, new_dir / linked);
    const auto before = tree_of(outside);
    port->clear();

    auto r = relocate_game_dir(new_dir.string(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mkdir " + (new_dir / linked).string() + ": символическая ссылка на папку, через неё ничего не копируется");
    EXPECT_EQ(tree_of(outside), before);
    EXPECT_EQ(configured_dir(), old_dir);
    EXPECT_EQ(test::read_text(old_dir / "config/options.txt"), "the game's options");
  }
}

TEST_F(Relocate, NamedPipeIsSkippedWithAWarningInsteadOfWaitedOn) {
  test::write_text(old_dir / "mods/a.jar", "a");
  ASSERT_EQ(::mkfifo((old_dir / "debug.pipe").c_str(), 0644), 0);
  test::LogLines log{std::string(kRelocateTarget)};
  auto r = call_move(new_dir.string(), std::chrono::seconds(20));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree_of(new_dir), (std::map<std::string, std::string>{{"mods/a.jar", "f:a"}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir / "debug.pipe")));
  EXPECT_EQ(log.starting("WARN"), (std::vector<std::string>{
                                      "WARN Tarvelin::minecraft::relocate: Пропущен особый файл (не файл и не папка): " +
                                      (old_dir / "debug.pipe").string()}));
}

TEST_F(Relocate, LinkReplacedByAFileBeforeItsCheckFailsTheMove) {
  test::write_text(old_dir / "mods/a.jar", "a");
  fs::create_symlink("mods/a.jar", old_dir / "alias.jar");
  RelocateHooks hooks;
  hooks.after_copy = [&] {
    fs::remove(new_dir / "alias.jar");
    test::write_text(new_dir / "alias.jar", "a");
  };
  auto r = relocate_game_dir(new_dir.string(), hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Верификация не прошла: " + (new_dir / "alias.jar").string() + " повреждён при копировании");
  EXPECT_EQ(configured_dir(), old_dir);
  EXPECT_TRUE(fs::is_symlink(old_dir / "alias.jar"));
}

TEST_F(Relocate, TooLittleRoomOnTheTargetRefusesBeforeAnyCopy) {
  test::write_text(old_dir / "mods/big.jar", std::string(2 * 1024 * 1024 + 1, 'x'));
  test::write_text(old_dir / "config/a.toml", "a");
  std::vector<fs::path> asked;
  RelocateHooks hooks;
  hooks.free_space = [&](const fs::path& folder) -> Result<std::uint64_t> {
    asked.push_back(folder);
    return 1024 * 1024 + 512;
  };
  const fs::path deep = home.root() / "drive/games/tarvelin";
  auto r = relocate_game_dir(deep.string(), hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Недостаточно места в новой папке: нужно 3 МБ, свободно 1 МБ");
  EXPECT_EQ(asked, std::vector<fs::path>{home.root()}) << "the nearest folder that exists holds the new one";
  EXPECT_EQ(port->lines(), (std::vector<std::string>{scan_line(), "error 0 "}));
  EXPECT_EQ(port->events().back(), error_event(r.error()));
  EXPECT_FALSE(fs::exists(home.root() / "drive"));
  EXPECT_EQ(configured_dir(), old_dir);
  EXPECT_EQ(tree_of(old_dir).size(), 2u);
  EXPECT_FALSE(RELOCATION_BUSY.load());

  // Exactly enough room is enough; a figure that cannot be read does not stop the move.
  hooks.free_space = [](const fs::path&) -> Result<std::uint64_t> { return 2 * 1024 * 1024 + 2; };
  EXPECT_TRUE(copy_and_verify_job(old_dir, home.root() / "exact", hooks));
  test::LogLines log{std::string(kRelocateTarget)};
  hooks.free_space = [](const fs::path&) -> Result<std::uint64_t> { return fail("нет ответа"); };
  EXPECT_TRUE(copy_and_verify_job(old_dir, home.root() / "unknown", hooks));
  EXPECT_EQ(log.starting("WARN").size(), 1u);
}

TEST_F(Relocate, CopiesAreWrittenToTheDiskBeforeTheOldFolderMayGo) {
  test::write_text(old_dir / "mods/a.jar", "a");
  std::vector<fs::path> flushed;
  RelocateHooks hooks;
  hooks.flush = [&](const fs::path& folder) -> Status {
    flushed.push_back(folder);
    EXPECT_EQ(port->lines().back().substr(0, 6), "verify") << "after every copy was checked";
    return fail("Input/output error (os error 5)");
  };
  auto r = relocate_game_dir(new_dir.string(), hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Запись на диск " + new_dir.string() + ": Input/output error (os error 5)");
  EXPECT_EQ(flushed, std::vector<fs::path>{new_dir});
  EXPECT_EQ(configured_dir(), old_dir) << "the settings still name the old folder";
  EXPECT_EQ(test::read_text(old_dir / "mods/a.jar"), "a");
  EXPECT_EQ(port->events().back(), error_event(r.error()));
}

TEST(DiskSpace, AnswersTheRoomOfAnExistingFolderAndTheErrorOfAMissingOne) {
  test::TempHome home;
  auto room = platform::available_disk_bytes(home.root());
  ASSERT_TRUE(room) << room.error();
  EXPECT_GT(*room, 0u);
  auto missing = platform::available_disk_bytes(home.root() / "no/such");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(platform::flush_file_system(home.root()));
  EXPECT_EQ(platform::flush_file_system(home.root() / "no/such").error(), "No such file or directory (os error 2)");
}

TEST(RemoveOldDir, RootOnlyRemovesJustTheGameOwnedTopLevelEntries) {
  test::TempHome home;
  const fs::path root = home.root() / "drive";
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "keep.txt", "outside");
  test::write_text(root / "mods/deep/a.jar", "a");
  test::write_text(root / "Saves/w/level.dat", "w");
  test::write_text(root / "options.txt", "o");
  test::write_text(root / "XaeroWaypoints_backup/x", "x");
  test::write_text(root / "Documents/cv.odt", "mine");
  test::write_text(root / "mods.bak", "mine too");
  fs::create_directory_symlink(outside, root / "config");  // game-owned name, foreign target
  fs::create_symlink("nowhere", root / "logs");             // game-owned name, dangling

  ASSERT_TRUE(remove_old_dir_job(root, true));
  EXPECT_EQ(tree_of(root), (std::map<std::string, std::string>{{"Documents/cv.odt", "f:mine"},
                                                                {"mods.bak", "f:mine too"}}));
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "outside");

  auto missing = remove_old_dir_job(home.root() / "none", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RemoveOldDir, WholeTreeRemovalTakesLinksAsLinks) {
  test::TempHome home;
  const fs::path outside = home.root() / "outside";
  test::write_text(outside / "keep.txt", "outside");
  test::write_text(home.root() / "old/mods/a.jar", "a");
  fs::create_directory_symlink(outside, home.root() / "old/mods/link");
  ASSERT_TRUE(remove_old_dir_job(home.root() / "old", false));
  EXPECT_FALSE(fs::exists(home.root() / "old"));

  // An old folder that is itself a link: the link goes, what it points at stays.
  fs::create_directory_symlink(outside, home.root() / "alias");
  ASSERT_TRUE(remove_old_dir_job(home.root() / "alias", false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.root() / "alias")));
  EXPECT_EQ(test::read_text(outside / "keep.txt"), "outside");
}

// The bytes of generated file number `stamp`, block by block, without costing time to make:
// one shared megabyte of noise with the file's number in every 4 KiB and the block's number
// beside it, so no two files and no two blocks of one file are alike.
class Generated {
 public:
  explicit Generated(const std::vector<char>& noise) : block_(noise) {}
  // Starts the bytes of file number `stamp`; the one buffer serves every file.
  Generated& file(std::uint64_t stamp) {
    for (std::size_t at = 0; at + 16 <= block_.size(); at += 4096) std::memcpy(&block_[at], &stamp, sizeof stamp);
    return *this;
  }
  std::string_view block(std::uint64_t index, std::size_t left) {
    std::memcpy(&block_[8], &index, sizeof index);
    return {block_.data(), std::min(left, block_.size())};
  }

 private:
  std::vector<char> block_;
};

void write_generated(const fs::path& file, std::size_t size, Generated& bytes) {
  fs::create_directories(file.parent_path());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  for (std::uint64_t index = 0, done = 0; done < size; ++index) {
    auto part = bytes.block(index, size - done);
    ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    done += part.size();
  }
  ::close(fd);
}

// Whether the file holds exactly the generated bytes.
bool holds_generated(const fs::path& file, std::size_t size, Generated& bytes, std::vector<char>& buffer) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool same = true;
  std::uint64_t index = 0, done = 0;
  for (; same && done < size; ++index) {
    auto part = bytes.block(index, size - done);
    std::size_t got = 0;
    while (got < part.size()) {
      ssize_t n = ::read(fd, buffer.data() + got, part.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    same = got == part.size() && std::memcmp(buffer.data(), part.data(), got) == 0;
    done += part.size();
  }
  char extra = 0;
  same = same && ::read(fd, &extra, 1) == 0;
  ::close(fd);
  return same;
}

TEST_F(Relocate, OneGibFolderArrivesByteForByteAndTheOldOneIsGone) {
  std::vector<char> noise(1 << 20);
  std::mt19937_64 random(11);
  for (auto& c : noise) c = static_cast<char>(random());
  std::map<std::string, std::size_t> sizes;
  for (int i = 0; i < 3; ++i) sizes["libraries/big" + std::to_string(i) + ".jar"] = (240u << 20) + 17u * i;
  for (int i = 0; i < 2048; ++i) {
    sizes["mods/group" + std::to_string(i % 40) + "/m" + std::to_string(i) + ".bin"] = 128 * 1024 + (i * 37) % 65536;
  }
  Generated generated(noise);
  std::uint64_t total = 0, stamp = 0;
  for (const auto& [rel, size] : sizes) {
    write_generated(old_dir / rel, size, generated.file(++stamp));
    total += size;
  }
  ASSERT_GE(total, 1ull << 30);

  auto r = call_move(new_dir.string(), std::chrono::seconds(240));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(port->lines().back(), "done 100 " + new_dir.string());
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_EQ(configured_dir(), new_dir);

  // The same tree: no file missing or added, every one with the bytes it was written with.
  std::size_t found = 0;
  for (const auto& entry : fs::recursive_directory_iterator(new_dir)) {
    if (entry.is_regular_file()) ++found;
  }
  EXPECT_EQ(found, sizes.size());
  std::vector<char> buffer(1 << 20);
  stamp = 0;
  for (const auto& [rel, size] : sizes) {
    ASSERT_TRUE(holds_generated(new_dir / rel, size, generated.file(++stamp), buffer)) << rel;
  }
}

}  // namespace
}  // namespace tarvelin::minecraft::test_relocate
