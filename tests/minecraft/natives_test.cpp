/*
 * Builds small zip archives in a temporary home and checks which native libraries reach the
 * `natives` folder. `extract_natives_from_jar` is tested on single jars and answers with a count
 * or an error. `extract_natives` walks the `libraries` folder, and its outcome is read from the
 * files that land and from captured log lines. The fixture creates both folders before each test,
 * and most tests end by comparing a sorted listing of `natives`.
 */
#include "minecraft/natives.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/log.hpp"
#include "support/temp_home.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// A file that can't be opened gives an empty string, so a missing file fails against the non-empty
// text expected here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lists one level only, so a subfolder would show up as a name of its own and break the
// comparison. The sort is needed because directory iteration has no fixed order.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class NativesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(libraries);
    fs::create_directories(natives);
  }
  // Must stay the first member: the initialisers of the two paths below call `home.root()`, and
  // members are built in declaration order.
  test::TempHome home;
  fs::path libraries = home.root() / "libraries";
  fs::path natives = home.root() / "natives";
};

TEST_F(NativesTest, JarGivesItsNativeFilesFlat) {
  const fs::path jar = home.root() / "lwjgl-natives-linux.jar";
  // The last entry's number is a Unix mode: 0120000 marks a symbolic link and 0777 its
  // permissions. The entry's data is then the link's target.
  test::write_zip(jar, {
                           {"META-INF/", ""},
                           {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                           {"linux/x64/org/lwjgl/liblwjgl.so", "lwjgl"},
                           {"windows\\x64\\lwjgl.dll", "dll"},          // written under its last part
                           {"macos/libglfw.dylib", "dylib"},
                           {"dir.so/", ""},  // a folder, even with the suffix
                           {"linux/libfoo.SO", "wrong case"},
                           {"a.so", "short name"},
                           {".so", "shortest name with a suffix"},
                           {"so", "no suffix"},
                           {"libevil.so", "/etc/passwd", test::ZipMethod::stored, 0120777},  // links are never made
                       });
  auto count = extract_natives_from_jar(jar, natives);
  ASSERT_TRUE(count) << count.error();
  // Of eleven entries, five count: liblwjgl.so, lwjgl.dll, libglfw.dylib, a.so and .so. The two
  // folders, the manifest, the upper-case suffix, the bare "so" and the link add nothing.
  EXPECT_EQ(*count, 5u);
  EXPECT_EQ(listing(natives), (std::vector<std::string>{".so", "a.so", "libglfw.dylib", "liblwjgl.so", "lwjgl.dll"}));
  EXPECT_EQ(read_file(natives / "liblwjgl.so"), "lwjgl");
  EXPECT_EQ(read_file(natives / "lwjgl.dll"), "dll");
  EXPECT_FALSE(fs::is_symlink(natives / "libevil.so"));
}

TEST_F(NativesTest, AnExistingLinkInTheFolderIsNotWrittenThrough) {
  const fs::path outside = home.root() / "outside.txt";
  { std::ofstream(outside) << "keep"; }
  // The link sits at exactly the name the jar's entry will be written to, so opening that name for
  // writing in the ordinary way would change outside.txt.
  fs::create_symlink(outside, natives / "liblwjgl.so");
  const fs::path jar = home.root() / "x-natives-linux.jar";
  test::write_zip(jar, {{"liblwjgl.so", "payload"}});
  auto count = extract_natives_from_jar(jar, natives);
  // The occupied name makes the whole call fail; it isn't passed over with a count of zero.
  EXPECT_FALSE(count);
  EXPECT_EQ(read_file(outside), "keep");
}

TEST_F(NativesTest, NotAnArchiveIsAnError) {
  const fs::path jar = home.root() / "broken.jar";
  { std::ofstream(jar) << "this is not a zip"; }
  EXPECT_FALSE(extract_natives_from_jar(jar, natives));
  // A path with no file behind it gives an error too, just as unreadable content does.
  EXPECT_FALSE(extract_natives_from_jar(home.root() / "missing.jar", natives));
}

TEST_F(NativesTest, WalkPicksMarkedJarsOfListedVersionsAndGoesOnAfterFailures) {
  auto jar_at = [&](const fs::path& relative, std::vector<ZipEntry> entries) {
    fs::create_directories((libraries / relative).parent_path());
    test::write_zip(libraries / relative, entries);
  };
  jar_at("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar", {{"liblwjgl.so", "x64"}});
  // Another processor's jar of the same version is taken too. By name bytes it comes first
  // ('-' sorts before '.'), so the plain jar, extracted after it, has the last word.
  jar_at("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-arm64.jar", {{"liblwjgl.so", "arm64"}, {"libarm.so", "a"}});
  jar_at("org/lwjgl/lwjgl/3.2.0/lwjgl-3.2.0-natives-linux.jar", {{"libold.so", "old"}});       // version not listed
  jar_at("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar", {{"lwjgl.dll", "win"}});     // other system
  jar_at("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar.bak", {{"libbak.so", "bak"}});  // not ".jar"
  // "bad" sorts before "org" and "zz", so in name order the broken jar comes first and everything
  // extracted afterwards shows that the walk went on.
  fs::create_directories(libraries / "bad");
  { std::ofstream(libraries / "bad" / "broken-3.3.3-natives-linux.jar") << "not a zip"; }
  // Only org.lwjgl:lwjgl is listed below, yet this jar is taken: the listed version in its name is
  // enough, whatever the library is called.
  jar_at("zz/glfw-3.3.3-natives-linux.jar", {{"libglfw.so", "glfw"}});

  std::vector<std::pair<log::Level, std::string>> lines;
  std::mutex mutex;
  {
    // The capture lives in its own block, so it ends before `lines` is examined, while `lines` and
    // `mutex` outlive the callback that refers to them.
    log::ScopedCapture capture([&](log::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      lines.emplace_back(level, std::string(message));
    });
    extract_natives(libraries, natives, {{"org.lwjgl:lwjgl", "3.3.3"}});
  }
  EXPECT_EQ(listing(natives), (std::vector<std::string>{"libarm.so", "libglfw.so", "liblwjgl.so"}));
  // Both linux jars hold this name. "arm64" here would mean that the extraction order had changed.
  EXPECT_EQ(read_file(natives / "liblwjgl.so"), "x64");
  std::lock_guard lock(mutex);
  std::vector<std::string> errors;
  for (const auto& [level, message] : lines) {
    if (level == log::Level::Error) errors.push_back(message);
  }
  // Exactly one error, from the broken jar. The jars left out by version, system or suffix are not
  // errors.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("[LAUNCHER]   -> ОШИБКА: ")) << errors[0];
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::pair{log::Level::Info, std::string("[LAUNCHER] Извлечение нативов из glfw-3.3.3-natives-linux.jar")}),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      std::pair{log::Level::Info, std::string("[LAUNCHER]   -> Распаковано 1 файлов")}),
            lines.end());
}

// The walk enters real folders only; a link counts as what it leads to when it names a jar.
TEST_F(NativesTest, WalkTakesLinkedJarsButEntersNoLinkedFolder) {
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside / "deep");
  test::write_zip(outside / "real-natives-linux.jar", {{"liblinked.so", "l"}});
  test::write_zip(outside / "deep" / "hidden-natives-linux.jar", {{"libhidden.so", "h"}});
  fs::create_symlink(outside / "real-natives-linux.jar", libraries / "linked-natives-linux.jar");
  fs::create_directory_symlink(outside / "deep", libraries / "linked-folder");
  fs::create_symlink(outside / "gone.jar", libraries / "dangling-natives-linux.jar");
  // Named like a jar but leading to a folder, so it is neither opened as an archive nor entered.
  // Entering it would reach deep/hidden-natives-linux.jar and yield libhidden.so.
  fs::create_directory_symlink(outside, libraries / "folder-natives-linux.jar");
  // A real folder is walked even when its own name looks like a marked jar, which is why
  // libinner.so is expected.
  fs::create_directories(libraries / "dir-natives-linux.jar");
  test::write_zip(libraries / "dir-natives-linux.jar" / "inner-natives-linux.jar", {{"libinner.so", "i"}});
  extract_natives(libraries, natives, {});
  EXPECT_EQ(listing(natives), (std::vector<std::string>{"libinner.so", "liblinked.so"}));
}

TEST_F(NativesTest, NoVersionsTakesEveryMarkedJar) {
  fs::create_directories(libraries / "a");
  test::write_zip(libraries / "a" / "one-natives-linux.jar", {{"libone.so", "1"}});
  test::write_zip(libraries / "a" / "two-natives-linux.jar", {{"libtwo.so", "2"}});
  // An empty version list switches the version filter off; neither jar name here contains a
  // version at all.
  extract_natives(libraries, natives, {});
  EXPECT_EQ(listing(natives), (std::vector<std::string>{"libone.so", "libtwo.so"}));
}

}  // namespace
}  // namespace tarvelin::minecraft
