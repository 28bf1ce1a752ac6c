/*
 * Writes zip archives with chosen entries, unpacks them with `extract_pack_archive` and compares
 * the resulting tree, file contents, error text and captured warnings. Two outcomes are kept apart
 * throughout: an entry that would land outside the destination is skipped with a warning and the
 * rest still unpacks, while damaged data or a blocked path ends the run with an error. The larger
 * tests check that the result follows archive order even when work is shared between threads.
 * `Warnings` has to be created before the call it observes, because it records only while it is
 * alive.
 */
#include "minecraft/pack_archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;
using test::ZipMethod;

// Every file and folder below `root`, relative, in "/" form and sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // `fs::relative` resolves links before comparing, so a link would be listed under the path it
  // leads to. Tests that care about links ask `is_symlink` separately.
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the text of warnings from one log target and drops everything else, so tests can compare
// the complete list. The callback and `lines()` share a mutex, and `lines()` returns a copy that
// can be read without holding it.
class Warnings {
 public:
  Warnings()
      : capture_([this](log::Level level, std::string_view target, std::string_view message) {
          if (level != log::Level::Warn || target != "Tarvelin::minecraft::sync") return;
          std::lock_guard lock(mutex_);
          lines_.emplace_back(message);
        }) {}
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  // Must stay the last member: it is then built after the mutex and the vector its callback uses,
  // and destroyed before them.
  log::ScopedCapture capture_;
};

class PackArchive : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path root = home.root() / "game";
  fs::path dest = root / "pack";
  // The archive lies beside the game folder, not in it, so it never appears in a listing of `root`
  // or `dest`.
  fs::path zip = home.root() / "pack.zip";
  void SetUp() override { fs::create_directories(dest); }
};

TEST_F(PackArchive, UnpacksEveryMethodInCentralDirectoryOrder) {
  std::string big(300 * 1024, '\0');
  // Since 7919 % 251 is 138, the bytes run 0, 138, 25 and so on, repeating every 251. That
  // compresses well, yet 251 doesn't divide a block size such as 4096, so a block written at the
  // wrong place would differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
  struct Case {
    std::string name;
    ZipMethod method;
    std::string data;
  };
  // Besides the four methods, the cases cover parent folders that have no entry of their own, a
  // compressed entry with no data, and names outside ASCII.
  std::vector<Case> cases = {
      {"stored.txt", ZipMethod::stored, "stored bytes"},
      {"deflate/big.bin", ZipMethod::deflate, big},
      {"bz/deep/er/b.bin", ZipMethod::bzip2, big.substr(0, 100000)},
      {"zstd/z.bin", ZipMethod::zstd, big},
      {"empty.txt", ZipMethod::zstd, ""},
      {"ünïcode/файл.txt", ZipMethod::deflate, "юникод"},
  };
  std::vector<ZipEntry> entries;
  for (auto& c : cases) entries.push_back({c.name, c.data, c.method});
  entries.push_back({"empty_folder/", "", ZipMethod::stored});
  test::write_zip(zip, entries);

  // The second call runs only if the first one failed, because the streamed message is evaluated
  // only on failure; it is there to get the error text.
  ASSERT_TRUE(extract_pack_archive(zip, dest)) << extract_pack_archive(zip, dest).error();
  for (auto& c : cases) EXPECT_EQ(test::read_text(dest / c.name), c.data) << c.name;
  EXPECT_TRUE(fs::is_directory(dest / "empty_folder"));
}

TEST_F(PackArchive, OverwritesNamedFilesAndLeavesOthers) {
  // The old text is longer than the new one, so an overwrite that didn't cut the file short would
  // leave a visible tail.
  test::write_text(dest / "config/a.txt", "old old old old");
  test::write_text(dest / "config/keep.txt", "mine");
  test::write_zip(zip, {{"config/a.txt", "new", ZipMethod::deflate}});
  ASSERT_TRUE(extract_pack_archive(zip, dest));
  EXPECT_EQ(test::read_text(dest / "config/a.txt"), "new");
  EXPECT_EQ(test::read_text(dest / "config/keep.txt"), "mine");
}

TEST_F(PackArchive, HostileEntriesLeaveNothingOutside) {
  Warnings warnings;
  // Covers parent steps, absolute paths, drive letters and a network share, with either slash: a
  // backslash separates folders on every platform here. In "a/../../x.txt" the depth goes 1, 0,
  // -1, and falling below zero makes it unsafe although it starts inside.
  std::vector<std::string> hostile = {"../x.txt",   "/etc/x.txt", "C:/x.txt", "c:x.txt",   "a/../../x.txt",
                                      "..\\x.txt", "\\\\host\\share\\x.txt", "a\\..\\..\\x.txt", "./../x.txt"};
  std::vector<ZipEntry> entries = {{"first.txt", "1", ZipMethod::stored}};
  for (auto& name : hostile) entries.push_back({name, "evil", ZipMethod::stored});
  // A link would let a later entry write through it; it is never made.
  entries.push_back({"link", "../..", ZipMethod::stored, 0120777});
  entries.push_back({"link/x.txt", "evil", ZipMethod::stored});
  // The ".." here only takes back "b", so the depth never falls below zero and the entry lands at
  // a/last.txt. The folder "b" is not created on the way, as the expected tree shows.
  entries.push_back({"a/./b/../last.txt", "2", ZipMethod::zstd});
  test::write_zip(zip, entries);

  ASSERT_TRUE(extract_pack_archive(zip, dest));
  // "link/x.txt" is a safe name: with no link on disk it is an ordinary folder and file.
  EXPECT_EQ(tree(home.root() / "game"), (std::vector<std::string>{"pack", "pack/a", "pack/a/last.txt", "pack/first.txt",
                                                                  "pack/link", "pack/link/x.txt"}));
  EXPECT_FALSE(fs::is_symlink(dest / "link"));
  EXPECT_FALSE(fs::exists(home.root() / "x.txt"));
  auto lines = warnings.lines();
  // Nine hostile names plus the link entry give ten warnings. The first and last lines checked
  // below also show that they come in archive order, with each name as the archive spells it.
  ASSERT_EQ(lines.size(), hostile.size() + 1);
  EXPECT_EQ(lines.front(), "[Sync] Небезопасная запись в архиве " + zip.string() + " пропущена: ../x.txt");
  EXPECT_EQ(lines.back(), "[Sync] Небезопасная запись в архиве " + zip.string() + " пропущена: link");
}

TEST_F(PackArchive, ALinkOnDiskLeadingOutsideIsNotFollowed) {
  Warnings warnings;
  fs::create_directories(home.root() / "elsewhere");
  fs::create_symlink(home.root() / "elsewhere", dest / "out");
  fs::create_directories(dest / "real");
  // This link is followed because its target lies inside `dest`. What decides is where a link
  // leads, not that it is one.
  fs::create_symlink(dest / "real", dest / "in");
  test::write_zip(zip, {{"out/x.txt", "evil", ZipMethod::stored}, {"in/y.txt", "fine", ZipMethod::stored}});
  ASSERT_TRUE(extract_pack_archive(zip, dest));
  EXPECT_FALSE(fs::exists(home.root() / "elsewhere/x.txt"));
  EXPECT_EQ(test::read_text(dest / "real/y.txt"), "fine") << "a link that stays inside is fine";
  // The name "out/x.txt" is harmless as text and is stopped only once the link on disk is taken
  // into account, so the message differs from the one for unsafe names. The call still succeeds.
  EXPECT_EQ(warnings.lines(),
            std::vector<std::string>{"[Sync] Запись выходит за пределы каталога назначения, пропущена: out/x.txt"});
}

TEST_F(PackArchive, BadCrcStopsWithEarlierEntriesOnDiskAndNoLaterOne) {
  // Stored data has no decompressor that could notice damage, so the checksum has to be compared
  // for every method.
  for (ZipMethod method : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::zstd}) {
    // Each round starts from an empty folder; otherwise before.txt from the previous method would
    // satisfy the check below.
    fs::remove_all(dest);
    fs::create_directories(dest);
    test::write_zip(zip, {{"before.txt", "ok", ZipMethod::deflate},
                          {"broken.bin", std::string(20000, 'q'), method, 0, true},
                          {"after.txt", "late", ZipMethod::deflate}});
    auto done = extract_pack_archive(zip, dest);
    ASSERT_FALSE(done) << static_cast<int>(method);
    EXPECT_TRUE(done.error().starts_with("Копирование " + (dest / "broken.bin").string() + ": ")) << done.error();
    EXPECT_NE(done.error().find("CRC"), std::string::npos) << done.error();
    EXPECT_EQ(test::read_text(dest / "before.txt"), "ok");
    EXPECT_FALSE(fs::exists(dest / "after.txt"));
  }
}

TEST_F(PackArchive, OpeningAndReadingErrors) {
  auto missing = extract_pack_archive(home.root() / "none.zip", dest);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Открытие архива " + (home.root() / "none.zip").string() + ": "));

  test::write_text(zip, "this is not a zip file at all, only words");
  auto garbage = extract_pack_archive(zip, dest);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Чтение zip " + zip.string() + ": ")) << garbage.error();

  // An archive without entries is valid and succeeds. The empty tree also shows that the two
  // failed calls above wrote nothing.
  test::write_zip(zip, {});
  auto empty = extract_pack_archive(zip, dest);
  EXPECT_TRUE(empty) << empty.error();
  EXPECT_TRUE(tree(dest).empty());
}

TEST_F(PackArchive, FileWhereAFolderMustGoIsAnError) {
  test::write_text(dest / "mods", "a file, not a folder");
  test::write_zip(zip, {{"mods/x.jar", "jar", ZipMethod::deflate}});
  auto done = extract_pack_archive(zip, dest);
  ASSERT_FALSE(done);
  // The error names the folder that couldn't be made, not the entry that needed it.
  EXPECT_TRUE(done.error().starts_with("mkdir " + (dest / "mods").string() + ": ")) << done.error();
}

// Enough entries, and big enough ones, for several threads to unpack at once; what lands is
// still what the archive order says.
TEST_F(PackArchive, ManyEntriesTakeEffectInArchiveOrder) {
  std::vector<ZipEntry> entries;
  std::vector<std::string> files;
  std::map<std::string, std::string> expected;
  auto add_file = [&](const std::string& name, std::string data, ZipMethod method) {
    entries.push_back({name, data, method});
    files.push_back(name);
    // `data` was copied into `entries` above, so moving it here is fine. For a repeated name the
    // assignment keeps the last content, which is what must be on disk.
    expected[name] = std::move(data);
  };
  for (int i = 0; i < 300; ++i) {
    // Sizes grow from 4000 to 15063 bytes before the number is appended, so no two of these files
    // have the same content and a mix-up between threads would show.
    std::string data(4000 + i * 37, static_cast<char>('a' + i % 26));
    data += std::to_string(i);
    add_file(cat("g", i % 9, "/s", i % 4, "/f", i, ".txt"), std::move(data),
             i % 3 == 0 ? ZipMethod::stored : ZipMethod::deflate);
    // True for 50, 150 and 250, which puts three folder entries among the files.
    if (i % 100 == 50) entries.push_back({cat("empty", i, "/"), "", ZipMethod::stored});
    // A name given again later: the later entry wins, however the work was shared out.
    if (i == 120 || i == 250) add_file("g0/s0/f0.txt", cat("again at ", i), ZipMethod::deflate);
  }
  test::write_zip(zip, entries);

  std::vector<std::string> written;
  ASSERT_TRUE(extract_pack_archive(zip, dest, &written));
  // The list holds files only, in archive order and with repeats: 302 names for 300 distinct
  // files, since g0/s0/f0.txt is given three times.
  EXPECT_EQ(written, files);
  EXPECT_EQ(test::read_text(dest / "g0/s0/f0.txt"), "again at 250");
  for (auto& [name, data] : expected) EXPECT_EQ(test::read_text(dest / name), data) << name;
  EXPECT_TRUE(fs::is_directory(dest / "empty50"));
  EXPECT_TRUE(fs::is_directory(dest / "empty250"));
  std::size_t listed = 0;
  for (auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_regular_file()) ++listed;
  EXPECT_EQ(listed, expected.size()) << "no temporary file is left behind";
}

// However many entries were unpacked ahead of a failing one, the tree afterwards holds the
// entries before it and nothing after it: no later file or folder, no temporary file, no
// warning of a later entry. The failing entry leaves what was at its name.
TEST_F(PackArchive, AFailureLeavesExactlyTheEntriesBeforeIt) {
  // `setup` puts something at or above the failing entry's path, and `left` names what must remain
  // there afterwards, folders included.
  struct Case {
    std::string label;
    std::function<void()> setup;
    ZipEntry failing;
    std::string error_start;
    std::vector<std::string> left;  // besides the early entries
  };
  const std::vector<Case> cases = {
      {"bad CRC", [&] { test::write_text(dest / "mid/broken.bin", "old"); },
       {"mid/broken.bin", std::string(300000, 'q'), ZipMethod::deflate, 0, true},
       "Копирование " + (dest / "mid/broken.bin").string() + ": ", {"mid", "mid/broken.bin"}},
      {"a file where a folder must go", [&] { test::write_text(dest / "mid", "a file"); },
       {"mid/x.txt", "x", ZipMethod::deflate}, "mkdir " + (dest / "mid").string() + ": ", {"mid"}},
      {"a folder where a file must go", [&] { fs::create_directories(dest / "mid/taken"); },
       {"mid/taken", "x", ZipMethod::stored}, "Создание " + (dest / "mid/taken").string() + ": ",
       {"mid", "mid/taken"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    fs::create_directories(dest);
    // Has to follow the clearing of `dest`, which would otherwise remove what the case prepares.
    c.setup();
    std::vector<ZipEntry> entries = {{"../before.txt", "evil", ZipMethod::stored}};
    std::vector<std::string> left = c.left;
    left.push_back("early");
    // Sixty entries on each side of the failing one give other threads work both before and after
    // it. The late ones are smaller, so they can easily be done first.
    for (int i = 0; i < 60; ++i) {
      entries.push_back({cat("early/f", i, ".txt"), std::string(20000, 'e'), ZipMethod::deflate});
      left.push_back(cat("early/f", i, ".txt"));
    }
    entries.push_back(c.failing);
    for (int i = 0; i < 60; ++i)
      entries.push_back({cat("late/sub", i % 5, "/f", i, ".txt"), std::string(2000, 'l'), ZipMethod::stored});
    entries.push_back({"late_folder/", "", ZipMethod::stored});
    entries.push_back({"../after.txt", "evil", ZipMethod::stored});
    test::write_zip(zip, entries);

    Warnings warnings;
    auto done = extract_pack_archive(zip, dest);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << done.error();
    // Sorted as text, to match `tree`: "early/f10.txt" comes before "early/f2.txt".
    std::sort(left.begin(), left.end());
    EXPECT_EQ(tree(dest), left);
    // Applies to the checksum case alone; the other two have no such file. The old text must
    // survive, so damaged data may not reach the final name.
    if (fs::is_regular_file(dest / "mid/broken.bin")) {
      EXPECT_EQ(test::read_text(dest / "mid/broken.bin"), "old");
    }
    // The unsafe name before the failure is reported, while "../after.txt" behind it must stay
    // silent even if a thread has already looked at it.
    EXPECT_EQ(warnings.lines(),
              std::vector<std::string>{"[Sync] Небезопасная запись в архиве " + zip.string() + " пропущена: ../before.txt"});
  }
}

TEST(ArchiveDestination, StaysInsideTheGameFolder) {
  fs::path game = "/home/p/game";
  // An empty folder name is allowed and means the game folder itself.
  EXPECT_EQ(archive_destination(game, "").value(), game);
  EXPECT_EQ(archive_destination(game, "config\\ui").value(), game / "config/ui");
  for (std::string_view bad : {"../x", "/etc", "C:/x", "a/../../x"}) {
    auto d = archive_destination(game, bad);
    ASSERT_FALSE(d) << bad;
    // The error repeats the text as it was given, before any slashes are changed.
    EXPECT_EQ(d.error(), "Каталог распаковки вне папки игры: " + std::string(bad));
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
