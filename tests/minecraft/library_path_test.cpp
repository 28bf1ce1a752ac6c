/*
 * Checks that contained_path joins a relative path to a root only when the result stays inside it,
 * judged both on the text and on the links found on disk, and that is_plain_file_name accepts a
 * single path component.
 */
#include "minecraft/library_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.hpp"

namespace tarvelin::minecraft {
namespace {

TEST(ContainedPath, RelativePathsStayBelowTheRoot) {
  const std::filesystem::path root = "/g/libraries";
  // An empty expected string stands for a refusal. The explicit length of 7 keeps the NUL inside
  // the view, since the pointer constructor would stop after "a". The "./" that survives shows
  // that the join does not normalize.
  for (auto [relative, want] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "/g/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"},
           {"a.jar", "/g/libraries/a.jar"},
           {"./a/b.jar", "/g/libraries/./a/b.jar"},
           {"a..b/c...jar", "/g/libraries/a..b/c...jar"},
           {"", ""},
           {"/etc/passwd", ""},
           {"../outside.jar", ""},
           {"a/../../outside.jar", ""},
           {"a/..", ""},
           {"..", ""},
           {"a\\..\\..\\x.jar", ""},
           {std::string_view("a\0b.jar", 7), ""},
       }) {
    auto joined = contained_path(root, relative);
    if (want.empty()) {
      EXPECT_FALSE(joined) << relative;
    } else {
      ASSERT_TRUE(joined) << relative;
      EXPECT_EQ(joined->native(), want);
    }
  }
}

TEST(ContainedPath, ALinkOutOfTheRootIsRefused) {
  test::TempHome home;
  const std::filesystem::path root = home.root() / "libraries";
  std::filesystem::create_directories(root / "inside");
  std::filesystem::create_directories(home.root() / "elsewhere");
  { std::ofstream(home.root() / "elsewhere" / "x.jar") << "jar"; }
  std::filesystem::create_directory_symlink(home.root() / "elsewhere", root / "out");
  std::filesystem::create_directory_symlink(root / "inside", root / "alias");
  // The text "out/x.jar" looks harmless, so only resolving the link can refuse it. "alias"
  // resolves inside the root, and the result keeps the alias name although y.jar does not exist.
  EXPECT_FALSE(contained_path(root, "out/x.jar"));
  EXPECT_EQ(contained_path(root, "alias/y.jar"), root / "alias/y.jar");
}

TEST(PlainFileName, OneComponentOnly) {
  for (auto [name, want] : std::vector<std::pair<std::string_view, bool>>{
           {"client-1.21.2.xml", true}, {".hidden", true}, {"", false},     {".", false},
           {"..", false},               {"a/b", false},    {"..\\x", false}, {std::string_view("a\0", 2), false},
       }) {
    EXPECT_EQ(is_plain_file_name(name), want) << name;
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
