#include "java/unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include "support/java_archive.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::java {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;
using Kind = ArchiveEntry::Kind;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The Java folder is not created here, so a test that needs old contents in it must make them
// itself.
class UnpackTest : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path game = home.root() / "game";
  fs::path java_dir = game / "runtime" / "jre-21";
  void SetUp() override { fs::create_directories(game); }
};

TEST_F(UnpackTest, FormatChosenByEndingInAnyCase) {
  struct Case {
    std::string name;
    ArchiveFormat format;
    bool ok;
  };
  // The .tgz case holds a proper gzip tar, so its refusal comes from the name and not from the
  // contents.
  const Case cases[] = {
      {"jre.tar.gz", ArchiveFormat::tar_gz, true},
      {"jre.zip", ArchiveFormat::zip, true},
      {"JRE.ZIP", ArchiveFormat::zip, true},
      {"jre.Tar.Gz", ArchiveFormat::tar_gz, true},
      {"jre.tgz", ArchiveFormat::tar_gz, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = game / c.name;
    test::write_archive(archive, c.format, test::runtime_entries());
    // An old folder in the target shows whether the contents are replaced or merged: it has to be
    // gone after success and after refusal.
    fs::create_directories(java_dir / "stale");
    auto done = unpack_java_archive(archive.string(), java_dir.string(), "abc123");
    if (c.ok) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(slurp(java_dir / ".version_hash"), "abc123");
      // The archive is removed once unpacking has succeeded; the failing branch below keeps it.
      EXPECT_FALSE(fs::exists(archive));
      EXPECT_FALSE(fs::exists(java_dir / "stale"));
      auto binary = find_java_binary(java_dir);
      ASSERT_TRUE(binary);
      EXPECT_EQ(*binary, java_dir / "jdk-21.0.11+10-jre" / "bin" / "java");
      // This runs the unpacked program, so it also shows that the binary came out executable.
      EXPECT_TRUE(validate_java(java_dir, JavaTuning{}));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), "Неподдерживаемый формат архива");
      EXPECT_TRUE(fs::exists(archive));
      EXPECT_FALSE(fs::exists(java_dir / "stale"));  // the folder goes first
    }
  }
}

TEST_F(UnpackTest, EmptyVersionTextGivesEmptyMarker) {
  const fs::path archive = game / "jre.tar.gz";
  // An empty prefix puts bin directly into the Java folder, without a folder named after the
  // release above it.
  test::write_archive(archive, ArchiveFormat::tar_gz, test::runtime_entries(""));
  ASSERT_TRUE(unpack_java_archive(archive.string(), java_dir.string(), ""));
  EXPECT_TRUE(fs::exists(java_dir / ".version_hash"));
  // The marker is written even when it has nothing to hold, so existence and content are checked
  // separately.
  EXPECT_EQ(fs::file_size(java_dir / ".version_hash"), 0u);
  EXPECT_EQ(*find_java_binary(java_dir), java_dir / "bin" / "java");
}

TEST_F(UnpackTest, HostileZipEntriesAreSkipped) {
  auto entries = test::runtime_entries();
  entries.push_back({"../escaped.txt", Kind::file, "x"});
  entries.push_back({"/rooted.txt", Kind::file, "x"});
  entries.push_back({"C:/drive.txt", Kind::file, "x"});
  // Resolved step by step, this leaves a, then leaves the Java folder, and would land in
  // runtime/climb.txt.
  entries.push_back({"a/../../climb.txt", Kind::file, "x"});
  // Backslashes count as separators, and a parent step that stays inside is resolved: a is entered
  // and left again, so the file lands at ok.txt.
  entries.push_back({"a\\..\\ok.txt", Kind::file, "kept"});
  const fs::path archive = game / "jre.zip";
  test::write_archive(archive, ArchiveFormat::zip, entries);
  ASSERT_TRUE(unpack_java_archive(archive.string(), java_dir.string(), "h"));
  // These are the places the names would reach if they were followed from the Java folder.
  EXPECT_FALSE(fs::exists(game / "runtime" / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/rooted.txt"));
  EXPECT_FALSE(fs::exists(game / "runtime" / "climb.txt"));
  EXPECT_EQ(slurp(java_dir / "ok.txt"), "kept");
  std::size_t count = 0;
  // Counting all entries catches strays that have no check of their own, such as the one with a
  // drive letter.
  for ([[maybe_unused]] auto& e : fs::recursive_directory_iterator(java_dir)) ++count;
  // jdk folder, bin, bin/java, release, ok.txt, .version_hash
  EXPECT_EQ(count, 6u);
}

TEST_F(UnpackTest, HostileTarEntriesAreSkippedAndLinksStayInside) {
  fs::create_directories(home.root() / "outside");
  auto entries = test::runtime_entries();
  // This name would stay inside if resolved, yet tar entries with a parent step are skipped,
  // unlike the zip entry that ends at ok.txt.
  entries.push_back({"x/../escaped.txt", Kind::file, "x"});
  // A leading slash is dropped here and the file lands below the Java folder, whereas the zip test
  // expects a rooted name to be skipped.
  entries.push_back({"/jre/bin/abs.txt", Kind::file, "abs"});
  // From the Java folder the three steps lead to runtime, then game, then the home root, so the
  // link would reach the outside folder.
  entries.push_back({"out-link", Kind::symlink, {}, "../../../outside"});
  entries.push_back({"abs-link", Kind::symlink, {}, (home.root() / "outside").string()});
  entries.push_back({"in-link", Kind::symlink, {}, "jdk-21.0.11+10-jre/release"});
  entries.push_back({"hard", Kind::hardlink, {}, "jdk-21.0.11+10-jre/release"});
  entries.push_back({"hard-out", Kind::hardlink, {}, "../../../outside/secret"});
  // A link placed first and a file of the same name after it: the file replaces the link.
  entries.push_back({"trap", Kind::symlink, {}, "jdk-21.0.11+10-jre/release"});
  entries.push_back({"trap", Kind::file, "replaced"});
  const fs::path archive = game / "jre.tar.gz";
  test::write_archive(archive, ArchiveFormat::tar_gz, entries);
  auto done = unpack_java_archive(archive.string(), java_dir.string(), "h");
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(fs::exists(java_dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(java_dir / "x"));
  EXPECT_EQ(slurp(java_dir / "jre" / "bin" / "abs.txt"), "abs");
  // exists on a path follows links and reports a dangling one as absent. Asking symlink_status
  // looks at the link itself, so one that was created would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(java_dir / "out-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(java_dir / "abs-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(java_dir / "hard-out")));
  EXPECT_TRUE(fs::is_symlink(java_dir / "in-link"));
  // The hard link gives the text of the release file it names inside the runtime.
  EXPECT_EQ(slurp(java_dir / "hard"), "JAVA_VERSION=\"21.0.11\"\n");
  EXPECT_FALSE(fs::is_symlink(java_dir / "trap"));
  EXPECT_EQ(slurp(java_dir / "trap"), "replaced");
  // Had the second trap entry been written through the link, this file would now read "replaced".
  EXPECT_EQ(slurp(java_dir / "jdk-21.0.11+10-jre" / "release"), "JAVA_VERSION=\"21.0.11\"\n");
  EXPECT_TRUE(fs::is_empty(home.root() / "outside"));
}

// A runtime large enough for its gzip stream to be inflated ahead in pieces: the entries after
// the large file still follow every rule, and damage leaves no runtime behind.
TEST_F(UnpackTest, LargeArchiveKeepsItsRulesAndFailsWhole) {
  fs::create_directories(home.root() / "outside");
  std::mt19937 random(11);
  std::string modules(24u << 20, '\0');
  // Sixteen equally likely letters carry 4 bits each, so 24 MiB cannot shrink much below 12 MiB.
  // That keeps the packed file over the 10 MiB asserted below. The fixed seed gives the same data
  // on each run.
  for (auto& c : modules) c = static_cast<char>('a' + random() % 16);
  auto entries = test::runtime_entries();
  entries.push_back({"jdk-21.0.11+10-jre/lib/modules", Kind::file, modules});
  entries.push_back({"x/../escaped.txt", Kind::file, "x"});
  entries.push_back({"out-link", Kind::symlink, {}, "../../../outside"});
  entries.push_back({"hard-out", Kind::hardlink, {}, "../../../outside/secret"});
  // A slice of the same data placed last, so a loss of position after the large file would show as
  // different bytes.
  entries.push_back({"jdk-21.0.11+10-jre/lib/after", Kind::file, modules.substr(1000, 70000)});
  const fs::path archive = game / "jre.tar.gz";
  test::write_archive(archive, ArchiveFormat::tar_gz, entries);
  // Saved now because a successful unpack removes the archive, and the damaged copy is made from
  // these bytes.
  const std::string packed = slurp(archive);
  ASSERT_GT(packed.size(), 10u << 20);

  auto done = unpack_java_archive(archive.string(), java_dir.string(), "h");
  ASSERT_TRUE(done) << done.error();
  // Compared inside EXPECT_TRUE so that a mismatch does not print 24 MiB of text.
  EXPECT_TRUE(slurp(java_dir / "jdk-21.0.11+10-jre" / "lib" / "modules") == modules);
  EXPECT_TRUE(slurp(java_dir / "jdk-21.0.11+10-jre" / "lib" / "after") == modules.substr(1000, 70000));
  EXPECT_FALSE(fs::exists(java_dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(java_dir / "out-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(java_dir / "hard-out")));
  EXPECT_TRUE(fs::is_empty(home.root() / "outside"));
  EXPECT_FALSE(fs::exists(archive));

  std::string damaged = packed;
  // Overwrites 64 bytes in the middle with as many others, so the size stays the same and the
  // damage lies well inside the stream.
  damaged.replace(damaged.size() / 2, 64, std::string(64, '\xff'));
  std::ofstream(archive, std::ios::binary) << damaged;
  done = unpack_java_archive(archive.string(), java_dir.string(), "h");
  ASSERT_FALSE(done);
  // Either text is accepted, so the test does not fix the step at which the damage is noticed.
  EXPECT_TRUE(done.error().starts_with("Ошибка распаковки TAR: ") || done.error().starts_with("Ошибка TAR entry: "))
      << done.error();
  // The first unpack left a marker in this folder. It must be gone, or the half-written runtime
  // would carry the mark of a complete one.
  EXPECT_FALSE(fs::exists(java_dir / ".version_hash"));
  EXPECT_TRUE(fs::exists(archive));  // kept for the next try
}

TEST_F(UnpackTest, NothingIsWrittenThroughALinkedFolder) {
  fs::create_directories(home.root() / "outside");
  auto entries = test::runtime_entries();
  // The link itself stays inside the runtime and would be allowed; what fails is the next entry,
  // which uses it as a folder and would land in the real bin.
  entries.push_back({"dirlink", Kind::symlink, {}, "jdk-21.0.11+10-jre/bin"});
  entries.push_back({"dirlink/planted", Kind::file, "x"});
  const fs::path archive = game / "jre.tar.gz";
  test::write_archive(archive, ArchiveFormat::tar_gz, entries);
  auto done = unpack_java_archive(archive.string(), java_dir.string(), "h");
  // Unlike a name that climbs out, which is skipped, this entry makes the whole unpack fail.
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Ошибка распаковки TAR: ")) << done.error();
  EXPECT_FALSE(fs::exists(java_dir / "jdk-21.0.11+10-jre" / "bin" / "planted"));
  EXPECT_TRUE(fs::exists(archive));  // kept for the next try
}

TEST_F(UnpackTest, FailuresAndTheirTexts) {
  // A runtime two levels down is not found.
  const fs::path deep = game / "deep.tar.gz";
  test::write_archive(deep, ArchiveFormat::tar_gz, test::runtime_entries("a/b"));
  auto done = unpack_java_archive(deep.string(), java_dir.string(), "h");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "После распаковки не найден бинарник Java");
  // The archive is kept although its contents were read in full, since it is removed just after a
  // binary was found.
  EXPECT_TRUE(fs::exists(deep));

  // A missing archive.
  done = unpack_java_archive((game / "none.zip").string(), java_dir.string(), "h");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Не удалось открыть архив: ")) << done.error();

  // A file where the Java folder belongs.
  fs::remove_all(java_dir);
  // Opening a stream on the path creates a plain file there, which is why the folder left by the
  // earlier step had to be removed first.
  std::ofstream(java_dir) << "not a folder";
  const fs::path ok = game / "ok.tar.gz";
  test::write_archive(ok, ArchiveFormat::tar_gz, test::runtime_entries());
  done = unpack_java_archive(ok.string(), java_dir.string(), "h");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Не удалось очистить директорию Java: ")) << done.error();

  // A corrupt gzip stream.
  fs::remove(java_dir);
  const fs::path bad = game / "bad.tar.gz";
  // The first two bytes are the gzip signature and the rest is no valid stream, so the error
  // arises while reading entries and not while opening the file.
  std::ofstream(bad, std::ios::binary) << "\x1f\x8b garbage that is not gzip";
  done = unpack_java_archive(bad.string(), java_dir.string(), "h");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Ошибка TAR entry: ")) << done.error();
}

TEST_F(UnpackTest, FindJavaBinaryCandidates) {
  struct Case {
    std::string make;  // folder path of bin below the Java folder, "" for none
    std::string expect;
  };
  // The binary may lie in bin, jre/bin or Contents/Home/bin, either directly below the Java folder
  // or one folder further down. In a/b/bin it is two folders down and is not found.
  const Case cases[] = {
      {"bin", "bin/java"},
      {"jre/bin", "jre/bin/java"},
      {"Contents/Home/bin", "Contents/Home/bin/java"},
      {"b-second/bin", "b-second/bin/java"},
      {"s/jre/bin", "s/jre/bin/java"},
      {"s/Contents/Home/bin", "s/Contents/Home/bin/java"},
      {"a/b/bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    fs::remove_all(java_dir);
    fs::create_directories(java_dir / c.make);
    // A plain text file is enough, as the search looks for a file by name and does not run it.
    std::ofstream(java_dir / c.make / "java") << "x";
    // A folder named java is never a candidate, and comes first in name order.
    fs::create_directories(java_dir / "a-first" / "bin" / "java");
    // The folder a-first/bin/java also has a matching path, so the search must pass over it and go
    // on, for example to b-second/bin/java.
    auto found = find_java_binary(java_dir);
    if (c.expect.empty()) {
      EXPECT_FALSE(found);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, java_dir / c.expect);
    }
  }
}

TEST_F(UnpackTest, ValidateJavaReadsTheVersionOutput) {
  const fs::path archive = game / "jre.tar.gz";
  test::write_archive(archive, ArchiveFormat::tar_gz, test::runtime_entries());
  ASSERT_TRUE(unpack_java_archive(archive.string(), java_dir.string(), "h"));
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    JavaTuning tuning;
    bool valid;
  };
  JavaTuning lower_marker;
  // Differs from the text the runtime prints in letter case alone, so the marker is compared
  // exactly.
  lower_marker.runtime_marker = "temurin-21.0.11+10";
  JavaTuning other_line;
  other_line.version_line = "openjdk version \"21.0.12\"";
  // An exit code of 3 is still valid because the printed version decides. The vendor, the marker
  // and the version line each make it fail when they differ.
  const Case cases[] = {
      {"expected runtime", {}, JavaTuning{}, true},
      {"non-zero exit still valid", {{"FAKE_JAVA_EXIT", "3"}}, JavaTuning{}, true},
      {"another vendor", {{"FAKE_JAVA_VENDOR", "1"}}, JavaTuning{}, false},
      {"marker in other case", {}, lower_marker, false},
      {"other version line", {}, other_line, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that the variables of one case are released before the next case
    // starts.
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<test::ScopedEnv>(k, v));
    EXPECT_EQ(validate_java(java_dir, c.tuning), c.valid);
  }
}

TEST_F(UnpackTest, ValidateJavaGivesUpOnAHangingRuntime) {
  const fs::path archive = game / "jre.tar.gz";
  test::write_archive(archive, ArchiveFormat::tar_gz, test::runtime_entries());
  ASSERT_TRUE(unpack_java_archive(archive.string(), java_dir.string(), "h"));
  // The program would sleep for 20 seconds while the limit is 300 ms. Finishing within 5 seconds
  // shows that the check gave up, with room to spare for a slow machine.
  test::ScopedEnv hang("FAKE_JAVA_SLEEP_MS", "20000");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(validate_java(java_dir, JavaTuning{}, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  fs::remove_all(java_dir);
  // A missing folder gives the same plain false as a runtime that fails, so callers need no
  // separate test for it.
  EXPECT_FALSE(validate_java(java_dir, JavaTuning{}));
}

}  // namespace
}  // namespace tarvelin::java
