/*
 * Tests the way from an installed game folder to the full Java command line. GameFolder holds two
 * manifests as JSON documents in memory; a test edits them, write() puts them on disk with the
 * jars around them, and launch_command then reads the game, unpacks the natives and builds the
 * arguments. Edits made after write() reach the disk only through another write(). The command
 * tests share a fixture that pins the IPv4 switch, so the argument list does not depend on the
 * machine's network. One test compares the whole list with a stored file; others change one part
 * and look at its effect or error text.
 */
#include "minecraft/launch_command.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "minecraft/jvm_options.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"
#include "support/zip_writer.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The IPv4 switch pinned for the test's lifetime, so no route probe shapes the result.
class PinnedSwitch {
 public:
  // With "dual" the IPv4 decision ends at the switch. The variable name is passed on as a C
  // string, so kJvmIpv4Variable has to view null-terminated text.
  PinnedSwitch() {
    if (const char* old = std::getenv(kJvmIpv4Variable.data())) saved_ = old;
    setenv(kJvmIpv4Variable.data(), "dual", 1);
  }
  ~PinnedSwitch() {
    if (saved_) setenv(kJvmIpv4Variable.data(), saved_->c_str(), 1);
    else unsetenv(kJvmIpv4Variable.data());
  }

 private:
  // Empty when the variable was unset before, so that the destructor removes it instead of leaving
  // an empty value.
  std::optional<std::string> saved_;
};

// Builds a library entry with no rules and only the artifact path; callers add "rules" where a
// case needs them.
ordered_json library(std::string name, std::string path) {
  return {{"name", std::move(name)}, {"downloads", {{"artifact", {{"path", std::move(path)}}}}}};
}

// A game folder as the file sync lays it out: vanilla 1.21.1 and NeoForge manifests, the
// client jar, libraries and a natives jar. Tests edit the documents, then `write()`.
class GameFolder {
 public:
  GameFolder() {
    // Beside plain libraries, the entries stand for one case each: a library allowed only on Linux
    // or Windows, a jar that write() does not create, an empty rule list, a path that leaves the
    // libraries folder, an entry that is no object and one with no path. The argument lists mix
    // strings, rule objects and bare numbers in the same way.
    vanilla = {
        {"id", "1.21.1"},
        {"assetIndex", {{"id", "17"}}},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"libraries",
         {
             library("org.lwjgl:lwjgl:3.3.3", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"),
             [] {
               auto l = library("org.lwjgl:lwjgl:3.3.3:natives-linux",
                                "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar");
               l["rules"] = {{{"action", "allow"}, {"os", {{"name", "linux"}}}}};
               return l;
             }(),
             [] {
               auto l = library("org.lwjgl:lwjgl:3.3.3:natives-windows",
                                "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar");
               l["rules"] = {{{"action", "allow"}, {"os", {{"name", "windows"}}}}};
               return l;
             }(),
             library("com.mojang:brigadier:1.3.10", "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar"),
             library("com.example:missing:1.0", "com/example/missing/1.0/missing-1.0.jar"),
             [] {
               // The jar for this entry does exist after write(), so only the empty rule list can
               // decide what happens to it.
               auto l = library("com.example:never:1.0", "com/example/never/1.0/never-1.0.jar");
               l["rules"] = ordered_json::array();
               return l;
             }(),
             library("com.example:escape:1.0", "../outside.jar"),
             "not an object",
             {{"name", "com.example:nopath:1.0"}, {"downloads", {{"artifact", {{"sha1", "00"}}}}}},
         }},
        {"arguments",
         {{"game",
           {"--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir", "${game_directory}",
            "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
            "--accessToken", "${auth_access_token}", "--clientId", "${clientid}", "--xuid", "${auth_xuid}",
            "--userType", "${user_type}", "--versionType", "${version_type}", "--unknown", "${not_a_key}",
            {{"rules", {{{"action", "allow"}, {"features", {{"is_demo_user", true}}}}}}, {"value", "--demo"}},
            {{"rules", {{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}}},
             {"value", {"--width", "${resolution_width}", "--height", "${resolution_height}"}}},
            {{"value", "--no-rules"}},
            7}},
          {"jvm",
           {{{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}}, {"value", {"-XstartOnFirstThread"}}},
            {{"rules", {{{"action", "allow"}, {"os", {{"name", "linux"}}}}}},
             {"value", {"-Dos.family=linux", 5, "-Dos.arch=${version_type}"}}},
            {{"rules", {{{"action", "allow"}, {"os", {{"arch", "x86"}}}}}}, {"value", "-Xss1M"}},
            {{"rules", {{{"action", "allow"}}}}, {"value", "-Dsingle=${launcher_name}"}},
            "-Djava.library.path=${natives_directory}",
            "-Dminecraft.launcher.brand=${launcher_name}",
            "-Dminecraft.launcher.version=${launcher_version}",
            "-cp",
            "${classpath}"}}}},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"file", {{"id", "client-1.21.2.xml"}}},
            {"type", "log4j2-xml"}}}}},
    };
    // This manifest names 1.21.1 as its parent and repeats the brigadier library, so the stored
    // list also covers a library found in both. Its -p value joins two jars by placeholders, which
    // have to be resolved before the path is usable.
    neoforge = {
        {"id", "neoforge-21.1.77"},
        {"inheritsFrom", "1.21.1"},
        {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
        {"libraries",
         {
             library("net.neoforged.fancymodloader:loader:4.0.24",
                     "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar"),
             library("com.mojang:brigadier:1.3.10", "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar"),
             library("cpw.mods:bootstraplauncher:2.0.2", "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar"),
         }},
        {"arguments",
         {{"game",
           {"--fml.neoForgeVersion", "21.1.77", "--fml.mcVersion", "1.21.1", "--launchTarget", "forgeclient",
            {{"rules", ordered_json::array()}, {"value", "--ignored-object"}}}},
          {"jvm",
           {"-Djava.net.preferIPv6Addresses=system", "-DignoreList=client-extra,${version_name}.jar",
            "-DlibraryDirectory=${library_directory}", "-p",
            "${library_directory}/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar${classpath_separator}"
            "${library_directory}/net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar",
            "--add-modules", "ALL-MODULE-PATH", "--add-opens", "java.base/java.util.jar=cpw.mods.securejarhandler"}}}},
    };
  }

  // Can be called again after more edits: existing folders are accepted and the files are
  // overwritten. It deletes nothing, so other files in the folder stay unless a launch stage
  // removes them.
  void write() {
    fs::create_directories(versions / "1.21.1");
    write_text(versions / "1.21.1" / "1.21.1.json", vanilla.dump(2));
    write_text(versions / "1.21.1" / "1.21.1.jar", "client");
    // An older NeoForge comes first in the listing and loses; a folder without its manifest
    // and one without the hyphen are no candidates at all.
    fs::create_directories(versions / "neoforge-21.1.50");
    ordered_json older = neoforge;
    // A different main class would make it visible in the command line if this older folder were
    // chosen.
    older["mainClass"] = "old.Main";
    write_text(versions / "neoforge-21.1.50" / "neoforge-21.1.50.json", older.dump());
    fs::create_directories(versions / neoforge_name);
    write_text(versions / neoforge_name / (neoforge_name + ".json"), neoforge.dump(2));
    fs::create_directories(versions / "neoforge-21.1.99");
    write_text(versions / "neoforge-21.1.99" / "other.json", older.dump());
    fs::create_directories(versions / "neoforge");
    write_text(versions / "neoforge" / "neoforge.json", older.dump());

    // missing-1.0.jar is left out of this list, which is what leads to the warning about a library
    // that was not found.
    for (std::string path : {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar", "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar",
                             "net/neoforged/fancymodloader/loader/4.0.24/loader-4.0.24.jar",
                             "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                             "com/example/never/1.0/never-1.0.jar"}) {
      fs::create_directories((libraries / path).parent_path());
      write_text(libraries / path, "jar");
    }
    // This is where libraries/../outside.jar leads, so the entry is skipped for its path and not
    // because the file is absent.
    write_text(root / "outside.jar", "outside the library root");
    // The jars with natives are real zip archives, since the natives stage unpacks them. This one
    // holds a manifest and one .so file, and only the .so should reach the natives folder, without
    // its inner folders.
    test::write_zip(libraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                    {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"linux/x64/org/lwjgl/liblwjgl.so", "so"}});
    // The Windows jar is on disk as well, so its dll stays out of the natives folder by choice of
    // library and not for lack of a file.
    test::write_zip(libraries / "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar",
                    {{"windows/x64/org/lwjgl/lwjgl.dll", "dll"}});
    fs::create_directories(versions / "1.21.1" / "natives");
    write_text(versions / "1.21.1" / "natives" / "stale.so", "from an earlier launch");
  }

  LaunchCommandInputs inputs() const {
    // The java path is only text here: write() creates no such file. At 4096 MB a G1 preset is
    // chosen, and the empty IPv4 setting has no effect while the switch is pinned.
    return {.java_path = (root / "runtime/jre-21/bin/java").string(),
            .game_dir = root,
            .nick = "Steve",
            .launcher_version = "7.0.0",
            .memory_mb = 4096,
            .width = 1280,
            .height = 720,
            .fullscreen = false,
            .jvm_ipv4 = ""};
  }

  // A failing ASSERT_TRUE leaves only this helper; the caller goes on with the failure recorded.
  // Opening the file empties any earlier content.
  static void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }

  // The order of these members matters: root is built from home, and versions and libraries from
  // root. As the first member, home is also destroyed last.
  test::TempHome home;
  fs::path root = home.root() / "game";
  fs::path versions = root / "versions";
  fs::path libraries = root / "libraries";
  std::string neoforge_name = "neoforge-21.1.77";
  ordered_json vanilla;
  ordered_json neoforge;
};

// Every occurrence of the game folder's text replaced by "<GAME>", so the list can be kept.
// The launch's three stages in their order: read the installed game, lay out the natives,
// build the command line.
Result<std::vector<std::string>> launch_command(const LaunchCommandInputs& inputs) {
  // A failed stage returns its own error text unchanged and the later ones do not run, so a game
  // that cannot be read leaves its natives folder as it was.
  auto game = read_installed_game(inputs.game_dir);
  if (!game) return fail(game.error());
  if (auto natives = extract_game_natives(*game); !natives) return fail(natives.error());
  return build_launch_command(*game, inputs);
}

std::vector<std::string> portable(std::vector<std::string> args, const fs::path& root) {
  const std::string from = root.string();
  for (std::string& arg : args) {
    // The search goes on 6 characters later, the length of "<GAME>", so the text just inserted is
    // not searched again. One argument, such as a class path, can hold the folder several times.
    for (auto at = arg.find(from); at != std::string::npos; at = arg.find(from, at + 6)) arg.replace(at, from.size(), "<GAME>");
  }
  return args;
}

// Gives an empty list when the file cannot be opened, so a missing stored list shows up as a
// failed comparison. Empty lines are kept, as they stand for empty arguments.
std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives args.size() when the value is absent. Tests use that as "not found", so adding 1 to the
// result is valid only for a value known to be there.
std::size_t index_of(const std::vector<std::string>& args, std::string_view value) {
  return static_cast<std::size_t>(std::find(args.begin(), args.end(), value) - args.begin());
}

class LaunchCommandTest : public ::testing::Test {
 protected:
  // Writes first, so edits a test made to the documents up to this call take part in the launch.
  Result<std::vector<std::string>> build() {
    game.write();
    return launch_command(game.inputs());
  }
  PinnedSwitch ipv4;
  GameFolder game;
};

TEST_F(LaunchCommandTest, GoldenArgumentList) {
  auto command = build();
  ASSERT_TRUE(command) << command.error();
  const fs::path golden = test::source_dir() / "tests/minecraft/golden/launch_command.txt";
  const auto actual = portable(*command, game.root);
  // When the variable is set, even to an empty text, the stored list is rewritten first and then
  // read back below, so such a run does not check the arguments against the earlier list.
  if (std::getenv("TARVELIN_UPDATE_GOLDEN")) {
    std::ofstream out(golden);
    for (const std::string& arg : actual) out << arg << '\n';
  }
  EXPECT_EQ(actual, read_lines(golden));
}

TEST_F(LaunchCommandTest, NativesFolderIsRecreatedWithThisSystemsNatives) {
  ASSERT_TRUE(build());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(game.versions / "1.21.1" / "natives")) {
    names.push_back(entry.path().filename().string());
  }
  // write() left stale.so in this folder, so an exact match shows both that old files are gone and
  // that the manifest entry and the Windows dll were not unpacked.
  EXPECT_EQ(names, std::vector<std::string>{"liblwjgl.so"});
}

// Reading the game and building the command line leave the disk alone: only the natives
// stage recreates the natives folder.
TEST_F(LaunchCommandTest, OnlyTheNativesStageWritesTheNativesFolder) {
  game.write();
  const fs::path natives = game.versions / "1.21.1" / "natives";
  fs::create_directories(natives);
  GameFolder::write_text(natives / "stale.so", "old");
  auto installed = read_installed_game(game.root);
  ASSERT_TRUE(installed) << installed.error();
  auto command = build_launch_command(*installed, game.inputs());
  ASSERT_TRUE(command) << command.error();
  EXPECT_TRUE(fs::exists(natives / "stale.so"));
  EXPECT_FALSE(fs::exists(natives / "liblwjgl.so"));
  ASSERT_TRUE(extract_game_natives(*installed));
  EXPECT_FALSE(fs::exists(natives / "stale.so"));
  EXPECT_TRUE(fs::exists(natives / "liblwjgl.so"));
}

TEST_F(LaunchCommandTest, SkippedLibrariesAndProgressAreLogged) {
  std::vector<std::pair<log::Level, std::string>> lines;
  std::mutex mutex;
  {
    log::ScopedCapture capture([&](log::Level level, std::string_view target, std::string_view message) {
      // Messages from other log targets are dropped. The lock guards lines while the callback adds
      // to it; the checks below read it only after the capture has ended.
      if (target != "Tarvelin::minecraft::launch") return;
      std::lock_guard lock(mutex);
      lines.emplace_back(level, std::string(message));
    });
    ASSERT_TRUE(build());
  }
  const std::string libraries = game.libraries.string();
  const std::string natives = (game.versions / "1.21.1" / "natives").string();
  // Each line may appear anywhere in the log; their order is not checked. The count of 1 fits the
  // Linux jar, whose manifest entry is not counted.
  for (const auto& want : std::vector<std::pair<log::Level, std::string>>{
           {log::Level::Warn, "[LAUNCHER] Библиотека не найдена, пропуск: " + libraries + "/com/example/missing/1.0/missing-1.0.jar"},
           {log::Level::Warn, "[LAUNCHER] Путь библиотеки вне папки libraries, пропуск: ../outside.jar"},
           {log::Level::Info, "[LAUNCHER] Извлечение нативов из lwjgl-3.3.3-natives-linux.jar"},
           {log::Level::Info, "[LAUNCHER]   -> Распаковано 1 файлов"},
           {log::Level::Info, "[LAUNCHER] Natives directory: " + natives},
       }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want.second;
  }
  // When INFO is on, the listing of the natives folder follows the extraction.
  if (log::enabled(log::Level::Info, "Tarvelin::minecraft::launch")) {
    auto heading = std::find(lines.begin(), lines.end(),
                             std::pair{log::Level::Info, std::string("[LAUNCHER] natives dir after extraction:")});
    ASSERT_NE(heading, lines.end());
    // The entry after the heading is read next, so the heading must not be the last line.
    ASSERT_NE(heading + 1, lines.end());
    EXPECT_EQ((heading + 1)->second, "  liblwjgl.so");
  }
}

TEST_F(LaunchCommandTest, TheLastModulePathPairWinsAndNoneOfItIsAPlainArgument) {
  game.neoforge["arguments"]["jvm"] = {"-Dfirst", "-p", "one.jar", "-Dmiddle", "--module-path", "two.jar", "-Dlast"};
  auto command = build();
  ASSERT_TRUE(command) << command.error();
  const std::size_t p = index_of(*command, "-p");
  // Also catches an absent -p: index_of then gives the size, and p + 4 is not below it. Without
  // this check the range below could run past the end.
  ASSERT_LT(p + 4, command->size());
  // The surviving pair moves ahead of the plain options, which keep their own order although the
  // pairs stood between them.
  EXPECT_EQ((std::vector<std::string>(command->begin() + p, command->begin() + p + 5)),
            (std::vector<std::string>{"-p", "two.jar", "-Dfirst", "-Dmiddle", "-Dlast"}));
  EXPECT_EQ(std::count(command->begin(), command->end(), "-p"), 1);
  EXPECT_EQ(index_of(*command, "one.jar"), command->size());
  EXPECT_EQ(index_of(*command, "--module-path"), command->size());
}

TEST_F(LaunchCommandTest, MainClassAssetIndexAndFullscreen) {
  {
    // An empty main class is a value and is kept, while a missing asset index falls back to "17".
    // The second block turns this round: a missing main class gives kDefaultMainClass, and an
    // empty asset index id stays empty.
    game.neoforge["mainClass"] = "";
    game.vanilla.erase("assetIndex");
    auto inputs = game.inputs();
    inputs.fullscreen = true;
    game.write();
    auto command = launch_command(inputs);
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(command->back(), "--fullscreen");
    EXPECT_EQ((*command)[index_of(*command, "--assetIndex") + 1], "17");
    // The empty main class stands right before the NeoForge game arguments.
    EXPECT_EQ((*command)[index_of(*command, "--fml.neoForgeVersion") - 1], "");
  }
  {
    // The documents still hold the first block's edits, so this one replaces both.
    game.neoforge.erase("mainClass");
    game.vanilla["assetIndex"] = {{"id", ""}};
    auto command = build();
    ASSERT_TRUE(command) << command.error();
    // This is the last plain string of the vanilla game arguments. The rule objects and the number
    // after it add nothing at the end, not even "--no-rules".
    EXPECT_EQ(command->back(), "${not_a_key}") << "no --fullscreen when it is not set";
    EXPECT_EQ((*command)[index_of(*command, "--assetIndex") + 1], "");
    EXPECT_EQ((*command)[index_of(*command, "--fml.neoForgeVersion") - 1], kDefaultMainClass);
  }
}

TEST_F(LaunchCommandTest, LoggingArgumentOnlyForAPlainConfigurationName) {
  auto has_logging = [](const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a.starts_with("-Dlog4j.configurationFile="); });
  };
  // A refused id costs only the logging argument; the command is still built. Refused here are a
  // relative path, an absolute path and a number.
  for (auto [id, want] : std::vector<std::pair<ordered_json, bool>>{
           {"client-1.21.2.xml", true}, {"../../../home/x/evil.xml", false}, {"/etc/evil.xml", false}, {7, false}}) {
    game.vanilla["logging"]["client"]["file"]["id"] = id;
    auto command = build();
    ASSERT_TRUE(command) << command.error();
    EXPECT_EQ(has_logging(*command), want) << id.dump();
  }
}

TEST_F(LaunchCommandTest, FailuresEndTheBuildWithTheirText) {
  struct Case {
    std::string name;
    // A null function means no edit. Files that write() creates can be removed only in the second
    // step, since the first runs before they exist.
    std::function<void(GameFolder&)> before;  // edits the documents
    std::function<void(GameFolder&)> after;   // edits the written folder
    std::string error;                        // "<GAME>" stands for the game folder
  };
  const std::string e1 = "Could not find neoforge version folder with valid json in versions/";
  const std::string e2 = "Could not find -p argument in NeoForge manifest";
  // The returned function keeps its own copy of the path, because it runs long after this call has
  // ended.
  auto remove = [](fs::path path) { return [path](GameFolder& g) { fs::remove_all(g.root / path); }; };
  // Brace depth decides the JSON type: {{"os", "linux"}} becomes an object, so as "rules" it is no
  // array. One more pair of braces makes an array holding that object, and then its "os" is the
  // part with the wrong type.
  const std::vector<Case> cases = {
      {"no versions folder", nullptr, remove("versions"), e1},
      {"only non-candidates", nullptr,
       [](GameFolder& g) {
         // With these two gone, only neoforge-21.1.99, which lacks a manifest of its own name, and
         // the folder without a hyphen are left.
         fs::remove_all(g.versions / "neoforge-21.1.50");
         fs::remove_all(g.versions / "neoforge-21.1.77");
       },
       e1},
      {"vanilla manifest missing", nullptr, remove("versions/1.21.1/1.21.1.json"),
       "Failed to read vanilla manifest: No such file or directory (os error 2)"},
      {"neoforge manifest is a folder", nullptr,
       [](GameFolder& g) {
         // The folder still passes as a candidate because something exists under the manifest's
         // name; only reading it fails.
         fs::remove(g.versions / "neoforge-21.1.77/neoforge-21.1.77.json");
         fs::create_directory(g.versions / "neoforge-21.1.77/neoforge-21.1.77.json");
       },
       "Failed to read neoforge manifest: Is a directory (os error 21)"},
      {"client jar missing", nullptr, remove("versions/1.21.1/1.21.1.jar"),
       "Client JAR not found at <GAME>/versions/1.21.1/1.21.1.jar"},
      {"library rule not an object", [](GameFolder& g) { g.neoforge["libraries"][0]["rules"] = {"allow"}; }, nullptr,
       "rule not object"},
      {"argument os rule malformed",
       [](GameFolder& g) { g.vanilla["arguments"]["game"].push_back({{"rules", {{{"os", "linux"}}}}, {"value", "x"}}); },
       nullptr, "os rule not object"},
      {"argument rules not an array",
       [](GameFolder& g) { g.vanilla["arguments"]["jvm"].push_back({{"rules", {{"os", "linux"}}}, {"value", "x"}}); },
       nullptr, "rules not array"},
      {"no module path flag", [](GameFolder& g) { g.neoforge["arguments"]["jvm"] = {"-Dx=1"}; }, nullptr, e2},
      {"flag without a value", [](GameFolder& g) { g.neoforge["arguments"]["jvm"] = {"-p"}; }, nullptr, e2},
      {"flag followed by a number", [](GameFolder& g) { g.neoforge["arguments"]["jvm"] = {"-p", 3}; }, nullptr, e2},
      {"empty jvm arguments", [](GameFolder& g) { g.neoforge["arguments"]["jvm"] = ordered_json::array(); }, nullptr, e2},
      {"no jvm arguments", [](GameFolder& g) { g.neoforge["arguments"].erase("jvm"); }, nullptr, e2},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps an edit or deletion in one from reaching the next.
    GameFolder folder;
    if (c.before) c.before(folder);
    folder.write();
    if (c.after) c.after(folder);
    auto command = launch_command(folder.inputs());
    ASSERT_FALSE(command) << c.name;
    std::string want = c.error;
    if (auto at = want.find("<GAME>"); at != std::string::npos) want.replace(at, 6, folder.root.string());
    EXPECT_EQ(command.error(), want) << c.name;
  }
}

TEST_F(LaunchCommandTest, AManifestThatIsNotJsonGivesTheReadersError) {
  game.write();
  GameFolder::write_text(game.versions / "1.21.1" / "1.21.1.json", "{\"id\": ");
  auto command = launch_command(game.inputs());
  ASSERT_FALSE(command);
  // Only the position is compared, so the rest of the parser's wording may change.
  EXPECT_NE(command.error().find("line 1"), std::string::npos) << command.error();
}

TEST(SubstitutePlaceholders, EveryOccurrenceOfKnownKeys) {
  // Unknown keys and unclosed marks stay as they are. The value of "loop" holds its own key, so
  // replacing until nothing is left to replace would not end.
  const PlaceholderTable table = {{"a", "1"}, {"b", "${a}"}, {"loop", "${loop}x"}};
  for (auto [text, want] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"${a}-${a}", "1-1"},
           {"${c}", "${c}"},
           {"${a", "${a"},
           {"$a {a}", "$a {a}"},
           {"${loop}", "${loop}x"},  // a value holding its own key is not expanded again
           {"", ""},
       }) {
    EXPECT_EQ(substitute_placeholders(text, table), want) << text;
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
