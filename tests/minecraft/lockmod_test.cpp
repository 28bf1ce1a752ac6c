/*
 * Installs and removes the lock mod in a temporary game folder and checks the jar, the settings
 * file and the server list byte by byte. The LockModTest fixture supplies the folder and a
 * callback that collects the keys install_lock_mod registers, so a test can compare disk,
 * registrations and log lines after one call. A LogLines object has to exist before the call whose
 * messages it should hold. The link tests take a snapshot of an outside folder first and compare
 * it again after installing and removing, which shows any write or deletion that went through a
 * link.
 */
#include "minecraft/lockmod.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <map>

#include "core/build_settings.hpp"
#include "core/digest.hpp"
#include "core/safe_write.hpp"
#include "launcher/remote_config.hpp"
#include "minecraft/anticheat_fixture.hpp"
#include "support/log_lines.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;

// An unreadable or absent file gives a marker text rather than an error, so the caller's
// comparison fails and prints something recognizable.
std::string read_text(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : std::string("<unreadable>");
}

// ASSERT_TRUE requires a function returning void, and a failure leaves only this helper: the
// calling test carries on.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(files::write_file_direct(path, text));
}

// The entries of a ZIP held in memory, by name.
std::map<std::string, std::string> unzip(std::string_view bytes) {
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // Any result other than ARCHIVE_OK ends the loop, the normal end of the archive as well as an
  // error, so a damaged archive shows up as missing names in the comparison.
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string data;
    char buf[4096];
    // A count of zero marks the end of the entry and a negative one an error; both stop the
    // copying.
    for (la_ssize_t n; (n = archive_read_data(a, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
    out[archive_entry_pathname(entry)] = data;
  }
  archive_read_free(a);
  return out;
}

TEST(LockJar, HoldsTheModItsDescriptorAndNoStandIn) {
  auto entries = unzip(embedded_lock_jar());
  std::vector<std::string> names;
  for (auto& [name, data] : entries) names.push_back(name);
  // The map yields names in byte order whatever their order in the archive. "$" (0x24) sorts
  // before "." (0x2E), which puts the nested classes ahead of TarvelinLock.class. Since the whole
  // list is compared, one additional class fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"META-INF/", "META-INF/MANIFEST.MF", "META-INF/neoforge.mods.toml", "com/",
                                             "com/tarvelin/", "com/tarvelin/lock/",
                                             "com/tarvelin/lock/TarvelinLock$Screens$Settings.class",
                                             "com/tarvelin/lock/TarvelinLock$Screens.class",
                                             "com/tarvelin/lock/TarvelinLock.class"}));
  const std::string& toml = entries["META-INF/neoforge.mods.toml"];
  for (std::string_view want : {"modLoader=\"javafml\"", "loaderVersion=\"[1,)\"", "license=", "modId=\"tarvelin_lock\"",
                                "version=\"1.0.0\"", "displayName=\"Tarvelin Lock\"", "modId=\"neoforge\"",
                                "versionRange=\"[21,)\"", "modId=\"minecraft\"", "versionRange=\"[1.21.1]\"",
                                "type=\"required\"", "side=\"CLIENT\"", "ordering=\"NONE\""})
    EXPECT_NE(toml.find(want), std::string::npos) << want;
  EXPECT_TRUE(entries["META-INF/MANIFEST.MF"].starts_with("Manifest-Version: 1.0"));
  for (auto& [name, data] : entries) {
    if (!name.ends_with(".class")) continue;
    // The assertion stops the test before bytes 6 and 7 of a shorter entry are read.
    ASSERT_GE(data.size(), 8u) << name;
    EXPECT_EQ(data.substr(0, 4), "\xCA\xFE\xBA\xBE") << name;
    // A class file stores its major version in these two bytes, high byte first, so 0x00 0x3D
    // gives 61, the number for Java 17. The casts keep a byte of 0x80 or more from turning
    // negative.
    EXPECT_EQ((static_cast<unsigned char>(data[6]) << 8) | static_cast<unsigned char>(data[7]), 61) << name;
  }
  EXPECT_EQ(LOCK_JAR_SHA256(), digest::sha256_hex(embedded_lock_jar()));
  EXPECT_EQ(LOCK_JAR_SHA256().size(), 64u);
}

TEST(ServerList, DocumentLayoutAndLimits) {
  const std::string address = "play.example.org:25";  // 19 bytes ...
  const std::string twenty = address + "5";            // ... and 20
  // The expected bytes are built by hand in NBT form: a tag type, a two-byte name length, the
  // name, then the value. The explicit lengths are needed because the literals contain NUL bytes.
  std::string golden;
  golden += std::string("\x0A\x00\x00\x09\x00\x07", 6) + "servers" + std::string("\x0A\x00\x00\x00\x01", 5);
  golden += std::string("\x08\x00\x02", 3) + "ip" + std::string("\x00\x14", 2) + twenty;
  golden += std::string("\x08\x00\x04", 3) + "name" + std::string("\x00\x19", 2) + "Tarvelin Minecraft Server";
  // Two end tags close the one server entry and then the root compound. The sum is 18 bytes up to
  // the list count, 27 for "ip", 34 for "name" and these 2, which makes 81.
  golden += std::string("\x00\x00", 2);
  auto doc = server_list_document(twenty);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->size(), 81u);
  EXPECT_EQ(*doc, golden);

  struct Case {
    std::size_t address_bytes;
    bool written;
  };
  // NBT strings carry a two-byte length, so 65535 is the longest address that fits and 65536
  // yields no document. The other parts take 61 bytes, so the largest document here has 61 + 65535
  // = 65596.
  for (const Case c : {Case{0, true}, Case{65535, true}, Case{65536, false}}) {
    SCOPED_TRACE(c.address_bytes);
    auto d = server_list_document(std::string(c.address_bytes, 'a'));
    EXPECT_EQ(d.has_value(), c.written);
    if (d) { EXPECT_EQ(d->size(), 61 + c.address_bytes); }
  }
  std::string buffer = "x";
  // A refused string must leave the buffer as it was, without even the tag type or name, or the
  // caller would hold half a tag.
  EXPECT_FALSE(write_nbt_string(buffer, "ip", std::string(70000, 'a')));
  EXPECT_EQ(buffer, "x");
}

TEST(LockSettingsFile, ExactText) {
  // The comparison includes the layout: two-space indentation, keys in alphabetical order and no
  // newline after the closing brace.
  EXPECT_EQ(lock_settings_text({"play.example.org:25565", true, "Tarvelin Minecraft Server"}),
            "{\n  \"address\": \"play.example.org:25565\",\n  \"enabled\": true,\n  \"name\": \"Tarvelin Minecraft Server\"\n}");
}

TEST(ServerAddressRule, FromTheRemoteSettings) {
  const std::string builtin = build_settings().game_server_host;
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string want;
  };
  // A host of blanks counts as empty and falls back to the built-in one, while port 0 falls back
  // to 25565. The two defaults are independent: an empty host with port 25570 keeps that port, and
  // port 1 is taken as given.
  for (const auto& c : {Case{"  \t", 0, builtin + ":25565"}, Case{"", 25570, builtin + ":25570"},
                        Case{" mc.example.org ", 0, "mc.example.org:25565"}, Case{"mc.example.org", 1, "mc.example.org:1"}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(server_address(c.host, c.port).text(), c.want);
  }
}

class LockModTest : public ::testing::Test {
 protected:
  // The members below are initialized in order of declaration and build their paths from this one,
  // so it has to stay first.
  test::TempHome home;
  fs::path game = home.root() / "game";
  std::vector<std::string> allowed;
  // Keys pile up over repeated installs, so a test that installs in a loop clears the list before
  // each call.
  AllowLauncherFile allow = [this](const std::string& key) { allowed.push_back(key); };
  ServerAddress address{"mc.example.org", 25565};
  fs::path jar = game / "mods/tarvelin_lock.jar";
  fs::path settings = game / "config/tarvelin_lock.json";

  // Only the game folder is created here; the mods and config folders are left for
  // install_lock_mod to make.
  void SetUp() override { fs::create_directories(game); }
};

TEST_F(LockModTest, InstallWritesEverythingAndRegistersBothFiles) {
  write_text(game / "servers.dat", "an older list with several servers");
  test::LogLines log;
  install_lock_mod(game, address, allow);
  EXPECT_EQ(read_text(jar), embedded_lock_jar());
  EXPECT_FALSE(fs::exists(game / "mods/tarvelin_lock.jar.tmp"));
  EXPECT_EQ(read_text(settings), lock_settings_text({"mc.example.org:25565", true, "Tarvelin Minecraft Server"}));
  EXPECT_EQ(read_text(game / "servers.dat"), *server_list_document("mc.example.org:25565"));
  // The keys are relative to the game folder with forward slashes, the jar first and the settings
  // second. The server list is written too but not registered.
  EXPECT_EQ(allowed, (std::vector<std::string>{"mods/tarvelin_lock.jar", "config/tarvelin_lock.json"}));
  auto info = log.at(log::Level::Info);
  const std::string installed = "[Lock] Мод авто-подключения установлен (" + std::to_string(embedded_lock_jar().size()) + " байт)";
  EXPECT_NE(std::find(info.begin(), info.end(), installed), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "[Lock] Адрес подключения: mc.example.org:25565"), info.end());
  EXPECT_EQ(digest::sha256_hex(read_text(jar)), LOCK_JAR_SHA256());
}

TEST_F(LockModTest, JarKeptWhenIdenticalReplacedOtherwise) {
  const std::string same(embedded_lock_jar());
  std::string same_size_other = same;
  // XOR with a nonzero value always changes the byte, so this copy has the right size and one
  // wrong byte. A check by size alone would wrongly keep it.
  same_size_other[same.size() / 2] ^= 0x5A;
  struct Case {
    const char* what;
    std::optional<std::string> before;
    bool logged;
  };
  const Case cases[] = {{"absent", std::nullopt, true},
                        {"identical", same, false},
                        {"same size, other bytes", same_size_other, true},
                        {"other size", std::string("short"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the jar left by the previous case would be there for the "absent" case and the
    // ones after it.
    fs::remove_all(game / "mods");
    if (c.before) write_text(jar, *c.before);
    allowed.clear();
    test::LogLines log;
    install_lock_mod(game, address, allow);
    EXPECT_EQ(read_text(jar), embedded_lock_jar());
    bool installed_line = false;
    for (auto& line : log.at(log::Level::Info)) installed_line |= line.starts_with("[Lock] Мод авто-подключения установлен");
    EXPECT_EQ(installed_line, c.logged);
    EXPECT_TRUE(fs::exists(settings));
    // Both keys are registered even when the identical jar was kept and nothing was logged, so
    // registration does not depend on the jar being rewritten.
    EXPECT_EQ(allowed.size(), 2u);
  }
}

TEST_F(LockModTest, ModsFolderUnavailableStillWritesTheServerList) {
  // A regular file at this name makes it impossible to create the folder. The settings and both
  // registrations then drop out together, while the server list, which does not need the folder,
  // is still written.
  write_text(game / "mods", "a file where the folder belongs");
  test::LogLines log;
  install_lock_mod(game, address, allow);
  EXPECT_TRUE(allowed.empty());
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_EQ(read_text(game / "servers.dat"), *server_list_document("mc.example.org:25565"));
  auto warn = log.at(log::Level::Warn);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_TRUE(warn[0].starts_with("[Lock] Папка модов недоступна: ")) << warn[0];
}

// A player's folder shared with other game folders, linked in as "mods" or "config": the
// launcher neither writes its files there nor deletes anything there at the game's end.
TEST_F(LockModTest, LinkedModsOrConfigFolderStaysAsItWas) {
  const fs::path outside = home.root() / "shared";
  struct Case {
    const char* linked;
    bool registered;         // the jar went in: both files are the launcher's
    const char* warn_start;  // the one WARN line
  };
  // A linked "mods" stops the jar, the settings and the registrations. A linked "config" stops
  // only the settings file: the jar is installed and both keys are still registered.
  const Case cases[] = {{"mods", false, "[Lock] Папка модов недоступна: mods — символическая ссылка"},
                        {"config", true, "[Lock] Адрес не записан: config — символическая ссылка"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linked);
    fs::remove_all(game);
    fs::remove_all(outside);
    fs::create_directories(game);
    write_text(outside / "shared-mod.jar", "the player's own mod");
    // These files bear the very names the launcher writes, the temporary one included, so writing
    // through the link or tidying up behind it would change the snapshot.
    write_text(outside / "tarvelin_lock.jar", "a jar of another game folder");
    write_text(outside / "tarvelin_lock.json", "{\"address\": \"elsewhere\"}");
    write_text(outside / "tarvelin_lock.jar.tmp", "not ours either");
    fs::create_directory_symlink(outside, game / c.linked);
    const auto before = test::tree_of(outside);
    allowed.clear();
    {
      test::LogLines log;
      install_lock_mod(game, address, allow);
      auto warn = log.at(log::Level::Warn);
      ASSERT_EQ(warn.size(), 1u);
      EXPECT_TRUE(warn[0].starts_with(c.warn_start)) << warn[0];
    }
    EXPECT_EQ(test::tree_of(outside), before);
    EXPECT_EQ(allowed.size(), c.registered ? 2u : 0u);
    EXPECT_TRUE(fs::is_symlink(game / c.linked));
    // With "mods" linked, the jar path leads into the shared folder and finds the foreign jar
    // there, so its content is compared only when the launcher installed its own.
    if (c.registered) { EXPECT_EQ(read_text(jar), embedded_lock_jar()); }
    EXPECT_EQ(read_text(game / "servers.dat"), *server_list_document("mc.example.org:25565"));

    remove_lock_mod(game);
    EXPECT_EQ(test::tree_of(outside), before);
    if (c.registered) { EXPECT_FALSE(fs::exists(jar)); }
  }
}

// Links (and a hard link) planted at the names the launcher writes lead nowhere: each name
// ends up a regular file of the launcher's own, and the files they pointed at keep their bytes.
TEST_F(LockModTest, LinksAtTheWrittenNamesAreReplacedNotWrittenThrough) {
  const fs::path outside = home.root() / "elsewhere";
  write_text(outside / "jar", "outside jar");
  write_text(outside / "tmp", "outside temporary");
  write_text(outside / "settings", "outside settings");
  write_text(outside / "servers", "outside server list");
  write_text(outside / "hard", "outside, hard-linked");
  fs::create_directories(game / "mods");
  fs::create_directories(game / "config");
  fs::create_symlink(outside / "jar", jar);
  fs::create_symlink(outside / "tmp", game / "mods/tarvelin_lock.jar.tmp");
  fs::create_symlink(outside / "settings", settings);
  fs::create_symlink(outside / "servers", game / "servers.dat");
  const auto before = test::tree_of(outside);

  install_lock_mod(game, address, allow);
  EXPECT_EQ(test::tree_of(outside), before);
  for (const fs::path& written : {jar, settings, game / "servers.dat"}) {
    SCOPED_TRACE(written.string());
    // symlink_status looks at the name itself. Asking about the plain path would follow a
    // surviving link and report its target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
  }
  EXPECT_EQ(read_text(jar), embedded_lock_jar());
  EXPECT_EQ(read_text(settings), lock_settings_text({"mc.example.org:25565", true, "Tarvelin Minecraft Server"}));
  EXPECT_EQ(read_text(game / "servers.dat"), *server_list_document("mc.example.org:25565"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "mods/tarvelin_lock.jar.tmp")));

  // A server list that is a hard link to a file elsewhere is replaced, not truncated.
  fs::remove(game / "servers.dat");
  fs::create_hard_link(outside / "hard", game / "servers.dat");
  // Both names share one file on disk, so truncating and rewriting servers.dat would also change
  // outside/hard. A new file has to take over the name instead.
  write_server_list(game, "mc.example.org:25565");
  EXPECT_EQ(test::tree_of(outside), before);
  EXPECT_EQ(read_text(game / "servers.dat"), *server_list_document("mc.example.org:25565"));

  // At the game's end a link standing at the jar's name is removed as the link.
  fs::remove(jar);
  fs::create_symlink(outside / "jar", jar);
  remove_lock_mod(game);
  EXPECT_FALSE(fs::exists(fs::symlink_status(jar)));
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_EQ(test::tree_of(outside), before);
}

TEST_F(LockModTest, AddressTooLongForNbtKeepsTheOldServerList) {
  write_text(game / "servers.dat", "old");
  test::LogLines log;
  // At 65536 bytes no document can be built, and this has to be known before the existing list is
  // touched. The outcome is one warning and the old bytes.
  write_server_list(game, std::string(65536, 'a'));
  EXPECT_EQ(read_text(game / "servers.dat"), "old");
  EXPECT_EQ(log.at(log::Level::Warn).size(), 1u);
}

TEST_F(LockModTest, RemovalTakesBothFilesAndKeepsTheRest) {
  install_lock_mod(game, address, allow);
  {
    test::LogLines log;
    remove_lock_mod(game);
    EXPECT_EQ(log.at(log::Level::Info), (std::vector<std::string>{"[Lock] Мод авто-подключения убран после игры"}));
  }
  EXPECT_FALSE(fs::exists(jar));
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_TRUE(fs::exists(game / "servers.dat"));
  // With only the settings file present, removal still deletes it but logs nothing: the Info line
  // goes with the removal of the jar.
  write_text(settings, "{}");
  test::LogLines log;
  remove_lock_mod(game);
  EXPECT_TRUE(log.at(log::Level::Info).empty());
  EXPECT_FALSE(fs::exists(settings));
}

TEST_F(LockModTest, ModDataMovesOntoTheCurrentHost) {
  const std::string old = OLD_SERVER_HOSTS().at(0);
  EXPECT_EQ(old, std::string(host_name(build_settings().auth_host)));
  struct Case {
    const char* what;
    std::string host;
    std::size_t moved;
  };
  // The three moves are the three folders created below under the old host. Hosts with a
  // separator, a NUL or the name ".." move nothing, since as part of a folder name they could lead
  // elsewhere or cut the path short.
  const Case cases[] = {{"new host", "mc.example.org", 3},
                        {"same host", old, 0},
                        {"host with a slash", "a/b", 0},
                        {"host with a backslash", "a\\b", 0},
                        {"host with dots", "..", 0},
                        {"host with NUL", std::string("a\0b", 3), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game);
    // This folder carries the host twice, and both occurrences must change for the renamed folder
    // to be found below.
    fs::create_directories(game / "XaeroWorldMap" / ("Multiplayer_" + old + "_" + old));
    fs::create_directories(game / "XaeroWaypoints" / ("Multiplayer_" + old));
    fs::create_directories(game / "config/jei/world" / ("server_" + old));
    fs::create_directories(game / "XaeroWaypoints" / "Multiplayer_other");
    EXPECT_EQ(move_server_mod_data(game, c.host), c.moved);
    if (c.moved) {
      EXPECT_TRUE(fs::is_directory(game / "XaeroWorldMap" / ("Multiplayer_" + c.host + "_" + c.host)));
      EXPECT_TRUE(fs::is_directory(game / "XaeroWaypoints" / ("Multiplayer_" + c.host)));
      EXPECT_TRUE(fs::is_directory(game / "config/jei/world" / ("server_" + c.host)));
    } else {
      EXPECT_TRUE(fs::is_directory(game / "XaeroWaypoints" / ("Multiplayer_" + old)));
    }
    EXPECT_TRUE(fs::is_directory(game / "XaeroWaypoints" / "Multiplayer_other"));
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
