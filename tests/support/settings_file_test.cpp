// The settings file written for a test points every host at the double and can be read
// back; the environment variable naming it lives exactly as long as the world.
#include "support/settings_file.hpp"

#include "core/build_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/raw_fetch.hpp"

namespace tarvelin::test {
namespace {

nlohmann::ordered_json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::ordered_json::parse(text.str());
}

TEST(SettingsFile, PointsEveryHostAtTheDouble) {
  const char* before = std::getenv(kSettingsFileVariable);
  const std::string saved = before ? before : "";
  {
    ServiceWorld world;
    ASSERT_STREQ(std::getenv(kSettingsFileVariable), world.settings_file.c_str());
    const auto s = read_json(world.settings_file);
    EXPECT_EQ(s["extra_ca_file"], world.svc.ca_file().string());
    EXPECT_EQ(s["gate_base"], "https://gate.tarvelin.test");
    EXPECT_EQ(s["auth_host"], "gate.tarvelin.test");
    EXPECT_EQ(s["download_host"], "dl.tarvelin.test");
    EXPECT_EQ(s["github_asset_hosts"][1], "release-assets.github.test");
    EXPECT_EQ(s["resolve"].size(), world.svc.resolve_entries().size());
    EXPECT_EQ(s["connect_to"][0], "dl.tarvelin.test:443:127.0.0.1:" + std::to_string(world.svc.port()));
    EXPECT_EQ(s["content_keys"][0]["kid"], "content-2026-09");
    EXPECT_EQ(s["content_keys"][0]["key"], world.keys.content().public_key_base64());
    EXPECT_EQ(s["release_keys"][1]["key"], world.keys.key("release-reserve").public_key_base64());
    EXPECT_EQ(s["whitelist_keys"].size(), 2u);
    EXPECT_FALSE(s.contains("telemetry_public_key"));

    // What the file says is enough to reach the double, with and without a port.
    world.svc.on(hosts::download, "GET", "/live.json", Reply::text("ok"));
    EXPECT_EQ(fetch(world.svc, "https://" + s["download_host"].get<std::string>() + "/live.json").body, "ok");
    EXPECT_EQ(fetch(world.svc, world.svc.url(hosts::download, "/live.json")).body, "ok");

    world.write_settings([](nlohmann::ordered_json& doc) { doc["download_host"] = "elsewhere.test"; });
    EXPECT_EQ(read_json(world.settings_file)["download_host"], "elsewhere.test");
    EXPECT_FALSE(std::filesystem::exists(world.settings_file.string() + ".tmp"));
  }
  const char* after = std::getenv(kSettingsFileVariable);
  EXPECT_EQ(after ? std::string(after) : "", saved);
}

// Every key written is one the launcher knows, with the right type: the strict reader takes
// the whole file, in a release build's rules too except for the keyrings, and the world's
// settings are the ones in force while it lives.
TEST(SettingsFile, LauncherAcceptsTheFile) {
  ServiceWorld world;
  world.telemetry();
  const auto loaded = load_build_settings(world.settings_file.string(), false);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->download_host, "dl.tarvelin.test");
  EXPECT_EQ(loaded->gate_base, "https://gate.tarvelin.test");
  EXPECT_EQ(loaded->extra_ca_file, world.svc.ca_file().string());
  EXPECT_EQ(loaded->connect_to, world.svc.connect_to_entries());
  EXPECT_EQ(loaded->content_keys[1].key, world.keys.key("content-reserve").public_key_base64());
  EXPECT_EQ(loaded->telemetry_public_key + "\n", world.telemetry().public_pem());

  const auto& live = build_settings();
  EXPECT_EQ(live.whitelist_keys[0].key, world.keys.whitelist().public_key_base64());
  EXPECT_EQ(live.auth_host, "gate.tarvelin.test");

  const auto release = load_build_settings(world.settings_file.string(), true);
  ASSERT_FALSE(release);
  EXPECT_NE(release.error().find("fixed in a release build"), std::string::npos) << release.error();
}

TEST(SettingsFile, WorldEndRestoresTheBuiltInSettings) {
  const std::string built_in = BuildSettings{}.download_host;
  TempHome home;
  const auto empty = home.root() / "empty-settings.json";
  write_settings_file(empty, nlohmann::ordered_json::object());
  ScopedEnv outside(kSettingsFileVariable, empty.string());
  reload_build_settings_for_test();
  {
    ServiceWorld world;
    EXPECT_EQ(build_settings().download_host, "dl.tarvelin.test");
  }
  EXPECT_STREQ(std::getenv(kSettingsFileVariable), empty.c_str());
  EXPECT_EQ(build_settings().download_host, built_in);
}

TEST(SettingsFile, CanPointEveryHostAtAFaultPort) {
  ServiceDouble svc;
  TestKeys keys;
  const auto s = settings_for(svc, keys, svc.refused_port());
  const auto tail = ":443:127.0.0.1:" + std::to_string(svc.refused_port());
  ASSERT_EQ(s["connect_to"].size(), hosts::all().size());
  for (const auto& entry : s["connect_to"]) EXPECT_TRUE(entry.get<std::string>().ends_with(tail)) << entry;
}

}  // namespace
}  // namespace tarvelin::test
