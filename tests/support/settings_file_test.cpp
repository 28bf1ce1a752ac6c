// The settings file written for a test points every host at the double and can be read
// back; the environment variable naming it lives exactly as long as the world.
#include "support/settings_file.hpp"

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
    EXPECT_EQ(s["gate_base"], world.svc.origin(hosts::gate));
    EXPECT_EQ(s["download_host"], std::string(hosts::download) + ":" + std::to_string(world.svc.port()));
    EXPECT_EQ(s["resolve"].size(), world.svc.resolve_entries().size());
    EXPECT_EQ(s["content_keys"][0]["kid"], "content-2026-09");
    EXPECT_EQ(s["content_keys"][0]["key"], world.keys.content().public_key_base64());
    EXPECT_EQ(s["release_keys"][1]["key"], world.keys.key("release-reserve").public_key_base64());
    EXPECT_EQ(s["whitelist_keys"].size(), 2u);

    // What the file says is enough to reach the double.
    world.svc.on(hosts::download, "GET", "/live.json", Reply::text("ok"));
    const std::string url = "https://" + s["download_host"].get<std::string>() + "/live.json";
    EXPECT_EQ(fetch(world.svc, url).body, "ok");

    world.write_settings([](nlohmann::ordered_json& doc) { doc["download_host"] = "elsewhere.test:1"; });
    EXPECT_EQ(read_json(world.settings_file)["download_host"], "elsewhere.test:1");
    EXPECT_FALSE(std::filesystem::exists(world.settings_file.string() + ".tmp"));
  }
  const char* after = std::getenv(kSettingsFileVariable);
  EXPECT_EQ(after ? std::string(after) : "", saved);
}

TEST(SettingsFile, CanPointEveryHostAtAFaultPort) {
  ServiceDouble svc;
  TestKeys keys;
  const auto s = settings_for(svc, keys, svc.refused_port());
  const auto port = ":" + std::to_string(svc.refused_port());
  for (const char* key : {"download_host", "api_host", "github_api_host", "github_raw_host"})
    EXPECT_TRUE(s[key].get<std::string>().ends_with(port)) << key;
  EXPECT_EQ(s["gate_base"], svc.origin(hosts::gate, svc.refused_port()));
}

}  // namespace
}  // namespace tarvelin::test
