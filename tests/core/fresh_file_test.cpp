#include "core/fresh_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace stdfs = std::filesystem;

std::set<std::string> names_in(const stdfs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A file made without a name shows in its folder only once installed, with every byte
// written (pieces gathered and one larger than the gathering buffer); it takes the target's
// place whether the target is free, a file or a link (replaced as the link, its target
// untouched), and one never installed leaves the folder as it was.
TEST(FreshFile, AnUnnamedFileAppearsOnlyWhenInstalled) {
  test::TempHome home;
  const stdfs::path outside = home.root() / "outside";
  test::write_text(outside, "outside");
  const std::string body = "head" + std::string(files::FreshFile::kWriteSize + 17, 'x') + "tail";
  enum class Before { nothing, file, link };
  struct Case {
    const char* name;
    Before before;
    bool install;
  };
  const Case cases[] = {
      {"a free name", Before::nothing, true},
      {"over a file", Before::file, true},
      {"over a link", Before::link, true},
      {"never installed, free name", Before::nothing, false},
      {"never installed, over a file", Before::file, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path folder = home.root() / "game" / std::to_string(&c - cases);
    stdfs::create_directories(folder);
    const stdfs::path target = folder / "a.jar";
    if (c.before == Before::file) test::write_text(target, "old");
    if (c.before == Before::link) stdfs::create_symlink(outside, target);
    const auto before = names_in(folder);
    {
      files::FreshFile file(folder / "a.jar.tmp");
      ASSERT_TRUE(file.create_unnamed());
      if (!file.unnamed()) GTEST_SKIP() << "this file system makes no file without a name";
      ASSERT_TRUE(file.write("head"));
      ASSERT_TRUE(file.write(body.substr(4, body.size() - 8)));
      ASSERT_TRUE(file.write("tail"));
      EXPECT_EQ(names_in(folder), before);
      if (c.install) ASSERT_TRUE(file.install(target));
    }
    const bool kept_empty = c.before == Before::nothing && !c.install;
    EXPECT_EQ(names_in(folder), kept_empty ? std::set<std::string>{} : std::set<std::string>{"a.jar"});
    EXPECT_EQ(test::read_text(outside), "outside");
    if (c.install) {
      EXPECT_FALSE(stdfs::is_symlink(target));
      EXPECT_EQ(test::read_text(target), body);
    } else {
      EXPECT_EQ(test::read_text(target), c.before == Before::file ? "old" : "");
    }
  }
}

}  // namespace
}  // namespace tarvelin
