// The top-players document against the service double playing the download host: any JSON
// value is answered as read (objects sorted, the last repeat kept), anything else is null.
#include "launcher/top.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/command_bodies.hpp"
#include "support/command_call.hpp"
#include "support/log_lines.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

using test::Reply;
namespace hosts = test::hosts;

constexpr const char* kTopPath = "/stats/top.json";

// Builds arrays inside one another: nested(3) is "[[[]]]". The text is its own compact form, so a
// row can use it as both body and answer.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each test gets its own service double, so the request counts below start at zero.
class TopFeed : public ::testing::Test {
 protected:
  // The address that is asked when the caller names no mirrors.
  std::string builtin() const { return world.svc.launcher_url(hosts::download, kTopPath); }

  test::ServiceWorld world;
};

TEST_F(TopFeed, AnyJsonValueIsAnsweredAsReadAndAnythingElseIsNull) {
  struct Case {
    const char* name;
    std::string body;
    std::string answer;  // as written to the page
  };
  // Expected answers are in compact form with sorted keys, whatever the spacing and order of the
  // body. Nesting is accepted up to 128 levels and refused at 129; the row with 100,000 shows that
  // very deep input ends in null and does not exhaust the stack. A body of "null" cannot be told
  // apart from a refused one.
  const std::vector<Case> cases = {
      {"an object", R"({"players":[{"nick":"Стив","hours":12.5}]})", R"({"players":[{"hours":12.5,"nick":"Стив"}]})"},
      {"an array", " [1, \"two\", null] \n", R"([1,"two",null])"},
      {"a number", "42", "42"},
      {"null", "null", "null"},
      {"a repeated key", R"({"a":1,"a":{"b":2}})", R"({"a":{"b":2}})"},
      {"unsorted keys", R"({"b":1,"a":{"d":1,"c":[{"z":0,"y":0}]}})", R"({"a":{"c":[{"y":0,"z":0}],"d":1},"b":1})"},
      {"128 levels", nested(128), nested(128)},
      {"129 levels", nested(129), "null"},
      {"100,000 levels", nested(100000), "null"},
      {"not JSON", "<html>", "null"},
      {"trailing text", "{} x", "null"},
      {"two values", "1 2", "null"},
      {"empty", "", "null"},
      // Bodies are read as text, which takes a leading byte-order mark as the character set.
      {"a byte-order mark", "\xEF\xBB\xBF{}", "{}"},
  };
  for (const auto& c : cases) {
    // Replaces the previous row's reply on the same path, so the one fixture serves the whole
    // table.
    world.svc.on(hosts::download, "GET", kTopPath, Reply::json(c.body));
    EXPECT_EQ(fetch_top({}).dump(), c.answer) << c.name;
  }
}

TEST_F(TopFeed, FirstSuccessfulMirrorDecidesAndNothingIsLogged) {
  world.svc.on(hosts::github_raw, "GET", "/top.json", Reply::text("not json"));
  world.svc.on(hosts::download, "GET", kTopPath, Reply::json(R"({"ok":true})"));
  // The caller's mirror is asked before the built-in address. Its reply succeeds with text that is
  // not JSON, and that ends the search with null.
  const std::string page_mirror = world.svc.launcher_url(hosts::github_raw, "/top.json");
  test::LogLines log("Tarvelin::launcher::top");
  EXPECT_TRUE(fetch_top({page_mirror}).is_null()) << "a body that is not JSON hides a later valid one";

  // Now the first mirror fails by status, so the built-in address gets its turn.
  world.svc.on(hosts::github_raw, "GET", "/top.json", Reply::status_only(500));
  EXPECT_EQ(fetch_top({page_mirror}).dump(), R"({"ok":true})");
  world.svc.on(hosts::download, "GET", kTopPath, Reply::status_only(404));
  EXPECT_TRUE(fetch_top({page_mirror}).is_null()) << "every mirror down";
  // Covers all three fetches above, the log having been opened before the first. Callers learn of
  // a failure from the null value alone.
  EXPECT_EQ(log.size(), 0u);
}

TEST_F(TopFeed, MirrorListIsTheUsableCallerAddressesThenTheBuiltInOne) {
  world.svc.on(hosts::download, "GET", kTopPath, Reply::json("{}"));
  EXPECT_EQ(fetch_top({}).dump(), "{}");
  ASSERT_EQ(world.svc.requests().size(), 1u) << "an empty list asks the built-in address only";
  EXPECT_EQ(world.svc.requests()[0].host, hosts::download);
  EXPECT_EQ(world.svc.requests()[0].path, kTopPath);

  // Forgets the request made above, so that the list below holds just those of the next fetch.
  world.svc.clear_log();
  const std::string padded = world.svc.launcher_url(hosts::github_raw, "/padded.json");
  // Of these, the plain http address, the one with the scheme in capitals and the blank entry are
  // not asked. The padded one is asked after trimming. The last repeats the built-in address, yet
  // a single request to it is expected.
  const std::vector<std::string> mirrors = {
      "http://" + std::string(hosts::github_raw) + "/plain.json",
      "HTTPS://" + std::string(hosts::github_raw) + "/capitals.json",
      "   ",
      "\t" + padded + " ",
      builtin(),
  };
  EXPECT_EQ(fetch_top(mirrors).dump(), "{}");
  std::vector<std::string> asked;
  for (const auto& r : world.svc.requests()) asked.push_back(r.host + r.path);
  // Sorting makes the comparison about which addresses were asked, not about their order, which
  // the previous test covers. The padded path has no reply registered, so the "{}" above came from
  // the built-in address.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{std::string(hosts::download) + kTopPath,
                                             std::string(hosts::github_raw) + "/padded.json"}));
}

TEST_F(TopFeed, CommandAnswersTheValueWithItsKeysSorted) {
  // Has to come before the first call by name, which would otherwise find no command body.
  install_command_bodies();
  world.svc.on(hosts::download, "GET", kTopPath, Reply::json(R"({"week":[],"all":{"z":1,"a":2}})"));
  auto answer = test::call_command_waiting("fetch_top", {{"mirrors", nlohmann::json::array()}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"all":{"a":2,"z":1},"week":[]})");

  // A certificate file that does not exist keeps the HTTP client from being built. The command
  // still succeeds and answers null, so the page needs no separate error path for this.
  world.write_settings([&](nlohmann::ordered_json& doc) { doc["extra_ca_file"] = (world.home.root() / "no-ca.pem").string(); });
  auto without_client = test::call_command_waiting("fetch_top", {{"mirrors", nlohmann::json::array()}});
  ASSERT_TRUE(without_client) << without_client.error();
  EXPECT_TRUE(without_client->is_null());
}

}  // namespace
}  // namespace tarvelin
