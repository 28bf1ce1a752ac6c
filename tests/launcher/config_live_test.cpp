// Remote settings rebuilt from the live document's sections over the built-in defaults.
#include "launcher/config_live.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/safe_write.hpp"
#include "launcher/config.hpp"
#include "launcher/live_cache.hpp"
#include "launcher/live_commands.hpp"
#include "launcher/tuning.hpp"
#include "main/command_table.hpp"
#include "launcher/gate_base.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

// A text that does not parse fails the running test but still returns an empty Live, so the
// caller's later checks run instead of reading a value that is not there.
Live live_of(const std::string& text) {
  auto live = json::read<Live>(text);
  EXPECT_TRUE(live) << live.error();
  return live ? *live : Live{};
}

TEST(RemoteConfigFromLive, SectionsLaidOverTheDefaults) {
  const RemoteConfig defaults = default_remote_config();

  // With only the telegram link given, the news link takes the same address, while discord and
  // shop keep their defaults.
  RemoteConfig only_telegram = remote_config_from_live(live_of(R"({"links":{"telegram":"https://t.me/only"}})"));
  EXPECT_EQ(only_telegram.link_telegram, "https://t.me/only");
  EXPECT_EQ(only_telegram.link_news, "https://t.me/only");
  EXPECT_EQ(only_telegram.link_discord, defaults.link_discord);
  EXPECT_EQ(only_telegram.link_shop, defaults.link_shop);

  // An empty news link counts as given: the presence of the key, not its content, stops the
  // telegram fallback.
  RemoteConfig empty_news = remote_config_from_live(live_of(R"({"links":{"telegram":"https://t.me/x","news":""}})"));
  EXPECT_EQ(empty_news.link_news, "");

  RemoteConfig news_from_settings =
      remote_config_from_live(live_of(R"({"settings":{"link_news":"https://n"},"links":{"telegram":"https://t"}})"));
  EXPECT_EQ(news_from_settings.link_news, "https://n") << "the fallback only fills a missing link";

  // Conditions win over settings key by key: the host comes from conditions, and port 25565
  // survives because conditions does not name it.
  RemoteConfig host = remote_config_from_live(
      live_of(R"({"settings":{"server_host":"a.example","server_port":25565},"conditions":{"server_host":"b.example"}})"));
  EXPECT_EQ(host.server_host, "b.example");
  EXPECT_EQ(host.server_port, 25565);

  RemoteConfig gate = remote_config_from_live(
      live_of(R"({"settings":{"gate_base":"https://from-settings"},"endpoints":{"gate":"https://from-endpoint"}})"));
  EXPECT_EQ(gate.gate_base, "https://from-endpoint");

  RemoteConfig mirrors = remote_config_from_live(
      live_of(R"({"mirrors":{"live":["https://a/live.json","http://b/live.json"],"news":[],"index":["https://i"]},)"
              R"("settings":{"news_mirrors":["https://n1"],"index_mirrors":["https://old"]}})"));
  const std::vector<std::string> live_list = {"https://a/live.json", "http://b/live.json"};
  EXPECT_EQ(mirrors.settings_mirrors, live_list);
  EXPECT_EQ(mirrors.ui_mirrors, live_list);
  EXPECT_EQ(mirrors.news_mirrors, std::vector<std::string>{"https://n1"});
  EXPECT_EQ(mirrors.index_mirrors, std::vector<std::string>{"https://i"});

  EXPECT_EQ(remote_config_from_live(live_of(
                R"({"settings":{},"conditions":{},"links":{},"endpoints":{},"mirrors":{}})")),
            defaults);
}

// The rebuild is all or nothing. In the first case only server_port has the wrong type, yet the
// valid telegram link and gate are dropped with it. 65536 is one past the largest 16-bit port, and
// a null for java_args is an error, not an absent key.
TEST(RemoteConfigFromLive, OneWrongTypeGivesTheDefaultsForEveryField) {
  const RemoteConfig defaults = default_remote_config();
  const char* cases[] = {
      R"({"settings":{"server_port":"25565"},"links":{"telegram":"https://t"},"endpoints":{"gate":"https://g"}})",
      R"({"settings":{"server_port":65536}})",
      R"({"conditions":{"enable_news":"yes"}})",
      R"({"settings":{"java_args":null}})",
      R"({"settings":{"index_mirrors":"https://one"}})",
  };
  // live_of must succeed on these texts too, so the wrong type has to be met while the settings
  // are rebuilt, not while the document is parsed.
  for (const char* text : cases) EXPECT_EQ(remote_config_from_live(live_of(text)), defaults) << text;
  // Keys that are not remote settings are ignored whatever they hold.
  EXPECT_EQ(remote_config_from_live(live_of(R"({"settings":{"timings":{"x":[1]},"other":null}})")), defaults);
}

// The memo, LIVE_SETTINGS and GATE_BASE outlive a single test, so they are cleared on both sides
// of each one. The constructor body runs after world is built and the destructor body before it is
// torn down.
class RemoteSettingsFetch : public ::testing::Test {
 protected:
  RemoteSettingsFetch() { forget(); }
  ~RemoteSettingsFetch() override { forget(); }
  static void forget() {
    reset_live_memo_for_test();
    LIVE_SETTINGS.store(std::nullopt);
    GATE_BASE.store(std::nullopt);
  }
  fs::path settings_file() const { return world.home.config_home() / "com.corvanta.tarvelin" / "remote_settings.json"; }

  test::ServiceWorld world;
};

TEST_F(RemoteSettingsFetch, WithoutADocumentTheSavedFileIsKeptAndWrittenBack) {
  // With the service stopped no document can arrive, which leaves the saved file as the source, or
  // the defaults when there is no file yet.
  world.svc.stop();
  EXPECT_EQ(fetch_remote_config(), default_remote_config());
  ASSERT_TRUE(fs::exists(settings_file()));
  EXPECT_EQ(load_remote_config(), default_remote_config());
  EXPECT_FALSE(GATE_BASE.read());

  // Values that differ from the defaults show that the file was really read, and its gate_base
  // must also be published in GATE_BASE.
  RemoteConfig saved = default_remote_config();
  saved.server_host = "saved.example";
  saved.gate_base = "https://saved-gate.example";
  ASSERT_TRUE(save_remote_config(saved));
  EXPECT_EQ(fetch_remote_config(), saved);
  EXPECT_EQ(GATE_BASE.read(), "https://saved-gate.example");
}

TEST_F(RemoteSettingsFetch, DocumentReplacesTheSavedFileAndAnswersThePageForm) {
  RemoteConfig saved = default_remote_config();
  saved.server_host = "saved.example";
  ASSERT_TRUE(save_remote_config(saved));
  // The document leaves server_host out, so the result shows whether that gap is filled from the
  // defaults or from the saved file.
  const std::string doc =
      R"({"revision":2,"settings":{"server_port":25570},"endpoints":{"gate":"https://gate.doc.example"}})";
  world.svc.serve_signed(test::hosts::download, "/live.json", doc, world.keys.content());
  register_live_commands();

  // The call goes through the command table, so the registration and the form of the answer are
  // checked along with the fetch.
  auto answer = command_body("fetch_remote_settings")(CommandArgs("fetch_remote_settings", nlohmann::json::object()));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->size(), 18u);
  EXPECT_EQ((*answer)["server_port"], 25570);
  EXPECT_EQ((*answer)["server_host"], "") << "never merged with the saved file";
  EXPECT_EQ((*answer)["gate_base"], "https://gate.doc.example");
  EXPECT_EQ(GATE_BASE.read(), "https://gate.doc.example");

  // The file must hold the same record as the answer: the host saved earlier is gone from disk as
  // well.
  RemoteConfig stored = load_remote_config();
  EXPECT_EQ(stored.server_port, 25570);
  EXPECT_EQ(stored.server_host, "");
  EXPECT_EQ(nlohmann::json::parse(remote_config_to_json(stored)), *answer);
}

}  // namespace
}  // namespace tarvelin
