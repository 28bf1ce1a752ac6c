// The content-feed commands through the dispatcher: a missing or mistyped argument answers
// the dispatcher's argument error and the body sends nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/command_bodies.hpp"
#include "main/command_table.hpp"
#include "support/command_call.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

using nlohmann::json;

// The world supplies the service double, whose request log must still be empty at the end. The
// bodies are installed first, so that a command that passed the argument check would really have
// something to run.
TEST(FeedCommands, MissingOrMistypedArgumentsGiveTheDispatcherArgumentError) {
  test::ServiceWorld world;
  install_command_bodies();
  // Complete argument sets for the two commands with several keys. Each row breaks one key, so the
  // error can be tied to that key.
  const json upload = {{"endpoint", ""}, {"nick", "Steve"}, {"path", "/tmp/x.png"}};
  const json publish = {{"endpoint", ""}, {"nick", "Steve"}, {"news", json::object()}};
  // Both helpers take the arguments by value, so the shared sets stay whole for the rows that
  // follow.
  auto without = [](json args, const char* key) {
    args.erase(key);
    return args;
  };
  auto with = [](json args, const char* key, json value) {
    args[key] = std::move(value);
    return args;
  };
  struct Case {
    const char* command;
    json args;
    const char* key;
    // Picks the stricter check: a missing key must match the whole error text, a mistyped one only
    // the part before the reason.
    bool missing;
  };
  // Key names are case-sensitive, so "Logins" leaves "logins" missing. A wrong type deeper down,
  // such as the number inside the mirrors list or the null image inside news, is charged to the
  // top-level argument.
  const std::vector<Case> cases = {
      {"fetch_news_v6", json::object(), "mirrors", true},
      {"fetch_news_v6", {{"mirrors", "https://x"}}, "mirrors", false},
      {"fetch_news_v6", {{"mirrors", {"https://x", 5}}}, "mirrors", false},
      {"fetch_top", json::object(), "mirrors", true},
      {"fetch_top", {{"mirrors", nullptr}}, "mirrors", false},
      {"check_broadcast", {{"Logins", json::array()}}, "logins", true},
      {"check_broadcast", {{"logins", {"a", json::array()}}}, "logins", false},
      {"upload_news_image", without(upload, "endpoint"), "endpoint", true},
      {"upload_news_image", without(upload, "path"), "path", true},
      {"upload_news_image", with(upload, "nick", 5), "nick", false},
      {"upload_news_image", with(upload, "path", json::array()), "path", false},
      {"publish_news_v6", without(publish, "news"), "news", true},
      {"publish_news_v6", with(publish, "endpoint", nullptr), "endpoint", false},
      {"publish_news_v6", with(publish, "news", json::parse(R"({"version":"6"})")), "news", false},
      {"publish_news_v6", with(publish, "news", json::parse(R"({"cards":[{"image":null}]})")), "news", false},
      {"publish_news_v6", with(publish, "news", json::array()), "news", false},
  };
  for (const auto& c : cases) {
    auto answer = test::call_command_waiting(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    // Built with an empty reason, the text is just the fixed part that names the key and the
    // command.
    const std::string prefix = invalid_args_text(c.key, c.command, "");
    EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
    if (c.missing) {
      EXPECT_EQ(answer.error(), invalid_args_text(c.key, c.command, missing_key_reason(c.command, c.key)));
    }
  }
  EXPECT_TRUE(world.svc.requests().empty()) << "no body ran";
}

}  // namespace
}  // namespace tarvelin
