/*
 * Checks file writing that goes through a temporary file next to the target and a rename, so that
 * readers find either the old or the new content. The tests cover the temporary name, failures at
 * different steps, targets that need no rewrite, concurrent writers and permissions, and at the
 * end the plain direct write and the read function. Each test that touches the disk works in its
 * own temporary home, and most also check that no temporary file stays behind.
 */
#include "core/safe_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/file_identity.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace stdfs = std::filesystem;

// A failed read gives the error text in angle brackets, so a comparison with the expected content
// fails and shows the reason.
std::string slurp(const stdfs::path& p) {
  auto r = files::read_file(p);
  return r ? *r : "<" + r.error() + ">";
}

// Only the last extension is replaced, and always by `.json.tmp`: `archive.tar.gz` becomes
// `archive.tar.json.tmp`, and a name without an extension simply gets it added.
TEST(SafeWrite, TemporaryNameReplacesTheExtension) {
  struct Case {
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"/a/config.json", "/a/config.json.tmp"},
      {"/a/.v3_index_signed.json", "/a/.v3_index_signed.json.tmp"},
      {"install_key.json", "install_key.json.tmp"},
      {"/a/live_max_revision", "/a/live_max_revision.json.tmp"},
      {"/a/archive.tar.gz", "/a/archive.tar.json.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(files::temp_path_for(c.target), stdfs::path(c.temp)) << c.target;
}

TEST(SafeWrite, CreatesReplacesAndLeavesNoTemporaryFile) {
  test::TempHome home;
  // Neither `sub` nor `dir` exists yet, so the first write must also create the parent folders.
  const auto target = home.root() / "sub/dir/config.json";
  ASSERT_TRUE(files::write_file_safely(target, "first"));
  EXPECT_EQ(slurp(target), "first");
  ASSERT_TRUE(files::write_file_safely(target, "second, longer"));
  EXPECT_EQ(slurp(target), "second, longer");
  // Empty content is a valid write and must leave an empty file, also when the old target is
  // removed first.
  ASSERT_TRUE(files::write_file_safely(target, "", {.remove_target_first = true}));
  EXPECT_EQ(slurp(target), "");
  EXPECT_FALSE(stdfs::exists(files::temp_path_for(target)));
}

TEST(SafeWrite, FailuresKeepTheTargetAndRemoveTheTemporaryFile) {
  test::TempHome home;
  // The rename cannot replace a folder that holds something.
  const auto folder_target = home.root() / "taken.json";
  stdfs::create_directories(folder_target / "inner");
  auto renamed = files::write_file_safely(folder_target, "x");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_NE(renamed.error().find("(os error "), std::string::npos) << renamed.error();
  EXPECT_TRUE(stdfs::is_directory(folder_target / "inner"));
  EXPECT_FALSE(stdfs::exists(files::temp_path_for(folder_target)));

  // The temporary file cannot be made: the old content stays.
  const auto target = home.root() / "config.json";
  ASSERT_TRUE(files::write_file_safely(target, "old"));
  // A folder at the temporary name makes opening it for writing fail with EISDIR, which is 21 on
  // Linux, before the target has been touched.
  stdfs::create_directories(files::temp_path_for(target));
  auto blocked = files::write_file_safely(target, "new");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(slurp(target), "old");

  // No parent folder may be made below a file.
  auto no_parent = files::write_file_safely(target / "x.json", "new");
  ASSERT_FALSE(no_parent.has_value());
}

// A target that already holds exactly the new bytes is left alone (same file, same time); any
// other entry there is replaced by a regular file holding them, and an outside file a link
// leads to keeps its bytes.
TEST(SafeWrite, SameBytesLeaveTheTargetAsItIs) {
  constexpr std::string_view kContent = R"({"entries":{"mods/a.jar":[3,1700000000,"ab"]}})";
  struct Case {
    const char* name;
    std::function<void(const stdfs::path& target, const stdfs::path& outside)> prepare;
    // The permission bits asked for in the write under test, not those the prepared file has.
    unsigned mode;
    bool untouched;
  };
  // Permissions count in one direction only. A file with mode 0644 is rewritten when 0600 is
  // asked, since others could read it, but a file with 0600 is left alone when 0644 is asked,
  // since it is open to nobody beyond the request. The content must match in full: a longer file
  // that begins with the same bytes and a shorter one are both replaced.
  const std::vector<Case> cases = {
      {"the same bytes", [&](auto& t, auto&) { ASSERT_TRUE(files::write_file_safely(t, kContent)); }, 0644, true},
      {"no file yet", [](auto&, auto&) {}, 0644, false},
      {"other bytes of the same length",
       [&](auto& t, auto&) {
         std::string other(kContent);
         // Changes the last byte from `}` to `]` and keeps the length, so comparing sizes alone
         // would not notice the difference.
         other.back() = ']';
         ASSERT_TRUE(files::write_file_safely(t, other));
       },
       0644, false},
      {"the same bytes and more",
       [&](auto& t, auto&) { ASSERT_TRUE(files::write_file_safely(t, std::string(kContent) + "\n")); }, 0644, false},
      {"the bytes cut short",
       [&](auto& t, auto&) { ASSERT_TRUE(files::write_file_safely(t, kContent.substr(0, 10))); }, 0644, false},
      {"a link to an outside file of the same bytes",
       [&](auto& t, auto& outside) {
         test::write_text(outside, kContent);
         // Even with equal bytes behind it, the link has to give way to a regular file, and the
         // write must not follow it.
         stdfs::create_symlink(outside, t);
       },
       0644, false},
      {"the same bytes open to more than asked",
       [&](auto& t, auto&) {
         ASSERT_TRUE(files::write_file_safely(t, kContent));
         // Set explicitly, so that the file is wider than 0600 whatever umask the test runs under.
         stdfs::permissions(t, static_cast<stdfs::perms>(0644));
       },
       0600, false},
      {"the same bytes narrower than asked",
       [&](auto& t, auto&) { ASSERT_TRUE(files::write_file_safely(t, kContent, {.mode = 0600})); }, 0644, true},
      {"a pipe at the name", [](auto& t, auto&) { ASSERT_EQ(::mkfifo(t.c_str(), 0644), 0); }, 0644, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const auto target = home.root() / "game/.v3_hash_cache.json";
    const auto outside = home.root() / "outside.json";
    stdfs::create_directories(target.parent_path());
    c.prepare(target, outside);
    // Both identities are taken after the preparation and before the write, so that they describe
    // exactly what the write finds.
    const test::FileIdentity before = test::identity_of(target);
    const test::FileIdentity outside_before = test::identity_of(outside);

    // For the pipe this also shows that the call returns: an ordinary blocking open for reading
    // would wait there for a writer.
    ASSERT_TRUE(files::write_file_safely(target, kContent, {.mode = c.mode}));
    const test::FileIdentity after = test::identity_of(target);
    EXPECT_TRUE(after.regular);
    EXPECT_EQ(slurp(target), kContent);
    EXPECT_FALSE(stdfs::exists(files::temp_path_for(target)));
    if (c.untouched) {
      EXPECT_EQ(after, before);
    } else {
      // The new file is written while the old entry still exists, so the two cannot share an inode
      // number, and a different number proves the replacement.
      EXPECT_NE(after.inode, before.inode);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      // Looks only for bits beyond those asked. With 0600 asked, a result of 0644 leaves 0044 and
      // fails, while a mode narrowed by the umask passes.
      EXPECT_EQ(st.st_mode & 0777 & ~c.mode, 0u) << std::oct << st.st_mode;
    }
    EXPECT_EQ(test::identity_of(outside), outside_before);
    if (outside_before.regular) {
      EXPECT_EQ(slurp(outside), kContent);
    }
  }
}

TEST(SafeWrite, ConcurrentWritersOfOneFileDoNotCollide) {
  test::TempHome home;
  const auto target = home.root() / "remote_settings.json";
  std::vector<std::string> contents;
  // Each content has its own letter and length, from 20000 times `a` to 27000 times `h`, so a
  // mixture of two writes cannot equal any of them.
  for (int i = 0; i < 8; ++i) contents.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const auto& content : contents) {
    writers.emplace_back([&, content] {
      for (int round = 0; round < 25; ++round) {
        // The temporary name depends on the target alone, so all eight threads compete for the
        // same one. None of the 200 writes may fail because another writer has just renamed or
        // removed it.
        if (!files::write_file_safely(target, content)) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string last = slurp(target);
  EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end()) << "torn or mixed content";
  EXPECT_FALSE(stdfs::exists(files::temp_path_for(target)));
}

TEST(SafeWrite, ModesDirectWritesAndReads) {
  test::TempHome home;
  const auto secret = home.root() / "install_key.json";
  ASSERT_TRUE(files::write_file_safely(secret, "{}", {.mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto state = home.root() / "live_max_revision";
  ASSERT_TRUE(files::write_file_direct(state, "12"));
  // The second text is shorter, so the file must be truncated; otherwise `72` would remain.
  ASSERT_TRUE(files::write_file_direct(state, "7"));
  EXPECT_EQ(slurp(state), "7");

  auto missing = files::read_file(home.root() / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // Linux lets a folder be opened for reading and fails only at the read itself, so that later
  // error has to be reported as well.
  EXPECT_FALSE(files::read_file(home.root()).has_value());
  // Unlike the safe write, the direct one does not create missing parent folders.
  EXPECT_FALSE(files::write_file_direct(home.root() / "no/such/folder/x", "y").has_value());
}

}  // namespace
}  // namespace tarvelin
