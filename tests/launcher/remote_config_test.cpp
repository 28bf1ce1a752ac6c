/*
 * Checks how the remote settings are read from, and written to, a JSON file in the configuration
 * folder of a temporary home. Reading is all or nothing: a sound file is laid over the defaults,
 * while a single unsuitable value gives back the complete defaults and leaves the file untouched.
 * Saving writes an indented form that reads back equal, and the page gets the same fields in the
 * same order without white space. Tests that touch the disk create their temporary home first,
 * because the paths used by both the tests and the launcher depend on it.
 */
#include "launcher/remote_config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/build_settings.hpp"
#include "launcher/config.hpp"
#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

// The folder and file name are spelled out here instead of being asked from the launcher, so
// moving the file fails the tests. Were this path wrong, rows expecting defaults would still pass,
// and the rows expecting a changed value would reveal it.
fs::path remote_file(const test::TempHome& home) {
  return home.config_home() / "com.corvanta.tarvelin" / "remote_settings.json";
}

TEST(RemoteConfig, DefaultsCarryTheBuildsLinks) {
  test::TempHome home;
  RemoteConfig d = load_remote_config();
  EXPECT_EQ(d, default_remote_config());
  EXPECT_TRUE(d.enable_news);
  EXPECT_EQ(d.link_telegram, build_settings().link_telegram);
  // The news link has no setting of its own here: it repeats the Telegram link.
  EXPECT_EQ(d.link_news, d.link_telegram);
  EXPECT_EQ(d.link_discord, build_settings().link_discord);
  EXPECT_EQ(d.link_shop, build_settings().link_shop);
  EXPECT_TRUE(d.link_telegram.starts_with("https://"));
  EXPECT_EQ(d.server_port, 0);
  // Loading must not create the file, so a home without one stays without one.
  EXPECT_FALSE(fs::exists(remote_file(home)));
}

TEST(RemoteConfig, FileReadingTable) {
  // Each expected value starts from the defaults and changes what the text sets, which also checks
  // that keys left out keep their default.
  RemoteConfig host_only = default_remote_config();
  host_only.server_host = "mc.example";
  // A top-level array is read by position, so "a" lands in the first field and "b" in the second,
  // and the remaining fields keep their defaults.
  RemoteConfig array_two = default_remote_config();
  array_two.link_telegram = "a";
  array_two.link_discord = "b";
  // 65535 is the largest port accepted. The blanks and the empty list entries are expected back
  // unchanged, so cleaning them up is left to whoever uses the values.
  RemoteConfig kept = default_remote_config();
  kept.server_port = 65535;
  kept.index_mirrors = {"", " https://x ", ""};
  kept.gate_base = "  not trimmed ";
  const RemoteConfig defaults = default_remote_config();

  struct Case {
    const char* what;
    std::string text;
    // Points to one of the locals above, which have to outlive the loop. The failing rows share a
    // single defaults object this way.
    const RemoteConfig* expected;
  };
  // Many failing rows also carry a good server_host: if just the bad field were dropped, the host
  // would survive and the comparison with the defaults would fail. A port has to be written as a
  // plain integer, so 2e4 is refused although it equals 20000. The array of 19 has fitting values
  // for all 18 fields, and the extra one alone spoils it.
  const std::vector<Case> cases = {
      {"one key", R"({"server_host":"mc.example"})", &host_only},
      {"foreign keys of any type", R"({"x":{"a":[1]},"y":null,"server_host":"mc.example","Server_Host":5})", &host_only},
      {"values kept as read", R"({"server_port":65535,"index_mirrors":[""," https://x ",""],"gate_base":"  not trimmed "})",
       &kept},
      {"array form, leading fields", R"(["a","b"])", &array_two},
      {"white space around", "\r\n\t {\"server_host\":\"mc.example\"} \n", &host_only},
      {"key in other case only", R"({"Server_host":"mc.example"})", &defaults},
      {"port as text", R"({"server_host":"mc.example","server_port":"25565"})", &defaults},
      {"port above 65535", R"({"server_host":"mc.example","server_port":65536})", &defaults},
      {"port with a fraction", R"({"server_host":"mc.example","server_port":25565.5})", &defaults},
      {"port in exponent form", R"({"server_host":"mc.example","server_port":2e4})", &defaults},
      {"negative port", R"({"server_host":"mc.example","server_port":-1})", &defaults},
      {"text field null", R"({"server_host":"mc.example","link_shop":null})", &defaults},
      {"boolean as text", R"({"server_host":"mc.example","enable_news":"false"})", &defaults},
      {"list holding a number", R"({"server_host":"mc.example","news_mirrors":["https://a",1]})", &defaults},
      {"key given twice", R"({"server_host":"mc.example","server_host":"b"})", &defaults},
      {"second value", R"({"server_host":"mc.example"}{})", &defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"server_host\":\"mc.example\"}", &defaults},
      {"not UTF-8", "{\"server_host\":\"mc\xFF\"}", &defaults},
      {"empty", "", &defaults},
      {"blank", "  \n", &defaults},
      {"top level text", R"("mc.example")", &defaults},
      {"top level number", "5", &defaults},
      {"top level null", "null", &defaults},
      {"array of 19", R"(["a","b","c","d",true,false,"h",1,false,[],"l","m","n","o","p",[],[],[],"extra"])", &defaults},
  };
  for (const auto& c : cases) {
    // A new home for each row, so that no row can read the file of the one before.
    test::TempHome home;
    test::write_text(remote_file(home), c.text);
    EXPECT_EQ(load_remote_config(), *c.expected) << c.what;
    EXPECT_EQ(test::read_text(remote_file(home)), c.text) << c.what;  // never repaired
  }
}

TEST(RemoteConfig, KeysMatchExactly) {
  EXPECT_EQ(remote_config_key("link_telegram"), RemoteConfigField::link_telegram);
  EXPECT_EQ(remote_config_key("index_mirrors"), RemoteConfigField::index_mirrors);
  EXPECT_EQ(remote_config_key("server_port"), RemoteConfigField::server_port);
  // The lookup neither folds case nor trims. A near miss therefore counts as a foreign key, which
  // the reader skips, and it does not set the field.
  EXPECT_FALSE(remote_config_key("Server_port"));
  EXPECT_FALSE(remote_config_key("server_port "));
  EXPECT_FALSE(remote_config_key(""));
}

TEST(RemoteConfig, SavedFileReadsBackAndThePageFormIsCompactInOrder) {
  test::TempHome home;
  // Nearly all fields get a value here. The logo and two of the mirror lists stay empty on purpose
  // of the comparison below, where empty fields must still be written.
  RemoteConfig c = default_remote_config();
  c.link_telegram = "https://t.example/ch";
  c.link_discord = "https://d.example/inv";
  c.link_shop = "https://s.example";
  c.link_news = "https://t.example/ch";
  c.enable_news = false;
  c.require_env_telemetry = true;
  c.server_host = "mc.example";
  c.server_port = 25565;
  c.lock_to_server = true;
  c.ui_mirrors = {"https://u1", "https://u2"};
  c.launcher_bg = "https://img/bg.png";
  c.java_args = "-Xss2m";
  c.jvm_ipv4 = "auto";
  c.gate_base = "https://gate.example";
  c.news_mirrors = {"https://n"};
  ASSERT_TRUE(save_remote_config(c));
  EXPECT_EQ(load_remote_config(), c);
  // A finished save leaves no temporary file beside the settings.
  EXPECT_FALSE(fs::exists(remote_file(home).string() + ".tmp"));
  EXPECT_FALSE(fs::exists(remote_file(home).parent_path() / "remote_settings.json.tmp"));

  // Compared byte for byte: two blanks of indent, filled lists spread over lines, empty lists kept
  // as "[]", and no line break after the last brace. Reordering the fields of the record changes
  // this text, and it also changes the meaning of the array form.
  EXPECT_EQ(test::read_text(remote_file(home)),
            "{\n"
            "  \"link_telegram\": \"https://t.example/ch\",\n"
            "  \"link_discord\": \"https://d.example/inv\",\n"
            "  \"link_shop\": \"https://s.example\",\n"
            "  \"link_news\": \"https://t.example/ch\",\n"
            "  \"enable_news\": false,\n"
            "  \"require_env_telemetry\": true,\n"
            "  \"server_host\": \"mc.example\",\n"
            "  \"server_port\": 25565,\n"
            "  \"lock_to_server\": true,\n"
            "  \"ui_mirrors\": [\n"
            "    \"https://u1\",\n"
            "    \"https://u2\"\n"
            "  ],\n"
            "  \"launcher_bg\": \"https://img/bg.png\",\n"
            "  \"launcher_logo\": \"\",\n"
            "  \"java_args\": \"-Xss2m\",\n"
            "  \"jvm_ipv4\": \"auto\",\n"
            "  \"gate_base\": \"https://gate.example\",\n"
            "  \"settings_mirrors\": [],\n"
            "  \"news_mirrors\": [\n"
            "    \"https://n\"\n"
            "  ],\n"
            "  \"index_mirrors\": []\n"
            "}");

  // Same keys and order as the file, without white space. A new field has to be added to both
  // texts.
  EXPECT_EQ(remote_config_to_json(c),
            R"({"link_telegram":"https://t.example/ch","link_discord":"https://d.example/inv",)"
            R"("link_shop":"https://s.example","link_news":"https://t.example/ch","enable_news":false,)"
            R"("require_env_telemetry":true,"server_host":"mc.example","server_port":25565,)"
            R"("lock_to_server":true,"ui_mirrors":["https://u1","https://u2"],"launcher_bg":"https://img/bg.png",)"
            R"("launcher_logo":"","java_args":"-Xss2m","jvm_ipv4":"auto","gate_base":"https://gate.example",)"
            R"("settings_mirrors":[],"news_mirrors":["https://n"],"index_mirrors":[]})");
}

TEST(RemoteConfig, NoConfigFolderGivesDefaults) {
  test::TempHome home;
  // A plain file takes the place of the folder, so the settings can be neither found nor created
  // beneath it. Loading has to fall back to the defaults, and saving has to report false.
  test::write_text(home.config_home() / "com.corvanta.tarvelin", "a file, not a folder");
  EXPECT_EQ(load_remote_config(), default_remote_config());
  EXPECT_FALSE(save_remote_config(default_remote_config()));
}

}  // namespace
}  // namespace tarvelin
