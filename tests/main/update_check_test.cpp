// The page's update checks against the service double: the GitHub probe and the release lookup.
#include "main/update_check.hpp"

#include "main/command_bodies.hpp"
#include "main/command_table.hpp"

#include <gtest/gtest.h>

#include "support/log_lines.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"

namespace tarvelin {
namespace {

using test::Reply;
namespace hosts = test::hosts;

const std::string kApiPath = "/repos/" + std::string(test::kMakerRepo) + "/releases/latest";
const std::string kRawPath = "/" + std::string(test::kMakerRepo) + "/main/latest.json";

std::string record(const std::string& tag) {
  return R"({"tag_name":")" + tag + R"(","assets":[]})";
}

// Sends the named hosts' port 443 to `port` of the double (a refusing or silent one).
void point_hosts_at(test::ServiceWorld& world, const std::vector<std::string>& names, int port) {
  world.write_settings([&](nlohmann::ordered_json& doc) {
    for (auto& entry : doc["connect_to"]) {
      const std::string text = entry;
      for (const auto& name : names)
        if (text.starts_with(name + ":443:")) entry = name + ":443:127.0.0.1:" + std::to_string(port);
    }
  });
}

TEST(UpdateAccess, AnyHttpAnswerCountsAsReachable) {
  test::ServiceWorld world;
  world.svc.on(hosts::github_api, "GET", kApiPath, Reply::json(R"({"message":"rate limited"})", 403));
  world.svc.on(hosts::github_raw, "GET", kRawPath, Reply::json(record("v7.1.0")));
  test::LogLines log;
  const UpdateAccess access = check_update_access();
  EXPECT_TRUE(access.github);
  EXPECT_EQ(access.detail, "");
  EXPECT_TRUE(access.known);
  EXPECT_EQ(access.latest, "7.1.0");
  EXPECT_EQ(access.current, "7.0.0");
  EXPECT_TRUE(access.newer);
  EXPECT_EQ(log.starting("INFO Tarvelin::utils::fetchmanifest: [Update] api.github.test отвечает"),
            std::vector<std::string>{"INFO Tarvelin::utils::fetchmanifest: [Update] api.github.test отвечает (403)"});
  EXPECT_TRUE(log.starting("WARN Tarvelin: ").empty());
  EXPECT_EQ(json::to_string(access),
            R"({"github":true,"known":true,"latest":"7.1.0","current":"7.0.0","newer":true,"detail":""})");
}

TEST(UpdateAccess, UnreachableGithubFallsBackToTheDownloadHost) {
  test::ServiceWorld world;
  world.svc.on(hosts::download, "GET", "/latest.json", Reply::json(record("v7.1.0")));
  point_hosts_at(world, {"api.github.test", "raw.github.test"}, world.svc.refused_port());
  test::LogLines log;
  const UpdateAccess access = check_update_access();
  EXPECT_FALSE(access.github);
  EXPECT_EQ(access.detail, "raw.github.test: соединение не установлено");
  EXPECT_TRUE(access.known);
  EXPECT_EQ(access.latest, "7.1.0");
  auto probe = log.starting("WARN Tarvelin::utils::fetchmanifest: [Update] ");
  std::vector<std::string> attempts;
  for (const auto& line : probe)
    if (line.find(" не ответил (попытка ") != std::string::npos) attempts.push_back(line);
  ASSERT_EQ(attempts.size(), 8u);
  for (int pass = 1; pass <= 4; ++pass) {
    const std::string p = std::to_string(pass);
    EXPECT_EQ(attempts[2 * (pass - 1)], "WARN Tarvelin::utils::fetchmanifest: [Update] api.github.test не ответил (попытка " + p + "): соединение не установлено");
    EXPECT_EQ(attempts[2 * (pass - 1) + 1], "WARN Tarvelin::utils::fetchmanifest: [Update] raw.github.test не ответил (попытка " + p + "): соединение не установлено");
  }
  EXPECT_EQ(log.starting("WARN Tarvelin: "),
            std::vector<std::string>{"WARN Tarvelin: [Update] GitHub недоступен: raw.github.test: соединение не установлено"});
}

TEST(UpdateAccess, NothingReachableKnowsNothing) {
  test::ServiceWorld world;
  point_hosts_at(world, {"api.github.test", "raw.github.test", "dl.tarvelin.test"}, world.svc.refused_port());
  const UpdateAccess access = check_update_access();
  EXPECT_FALSE(access.github);
  EXPECT_FALSE(access.known);
  EXPECT_EQ(access.latest, "");
  EXPECT_FALSE(access.newer);
}

// Stalled hosts: every attempt times out. The probe's own time-outs are shortened here so the
// four passes do not take a minute; the reason texts and numbering are what is checked.
TEST(UpdateAccess, StalledHostsTimeOutOnEveryAttempt) {
  test::ServiceWorld world;
  world.svc.on(hosts::download, "GET", "/latest.json", Reply::json(record("7.0.0")));
  point_hosts_at(world, {"api.github.test", "raw.github.test"}, world.svc.silent_port());
  test::LogLines log;
  ProbeTimeouts quick;
  quick.connect = std::chrono::milliseconds(300);
  quick.total = std::chrono::milliseconds(300);
  quick.pause = std::chrono::milliseconds(50);
  auto [reachable, detail] = probe_release_hosts(github_probe_addresses(), 4, quick);
  EXPECT_FALSE(reachable);
  EXPECT_EQ(detail, "raw.github.test: превышено время ожидания");
  auto warns = log.starting("WARN Tarvelin::utils::fetchmanifest: ");
  ASSERT_EQ(warns.size(), 8u);
  EXPECT_EQ(warns[6], "WARN Tarvelin::utils::fetchmanifest: [Update] api.github.test не ответил (попытка 4): превышено время ожидания");
  EXPECT_EQ(warns[7], "WARN Tarvelin::utils::fetchmanifest: [Update] raw.github.test не ответил (попытка 4): превышено время ожидания");
}

// The probe needs the status alone: a long body, even one that trickles for hours, is not
// read, and the host counts as answering at once.
TEST(UpdateAccess, ALongBodyIsAnAnswerAndIsNotRead) {
  test::ServiceWorld world;
  world.svc.on(hosts::github_api, "GET", kApiPath,
               Reply::text(std::string(std::size_t{1} << 20, 'x')).trickle(1, std::chrono::seconds(1)));
  ProbeTimeouts patient;
  patient.total = std::chrono::seconds(90);
  const auto start = std::chrono::steady_clock::now();
  auto [reachable, detail] = probe_release_hosts(github_probe_addresses(), 1, patient);
  EXPECT_TRUE(reachable) << detail;
  // Reading the body would have lasted until the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(45));
  EXPECT_EQ(world.svc.count(hosts::github_raw, kRawPath), 0u);
}

TEST(UpdateAccess, ProbeAsksTheTwoGithubAddressesUnchanged) {
  test::ServiceWorld world;
  auto addresses = github_probe_addresses();
  EXPECT_EQ(addresses, (std::vector<std::string>{"https://api.github.test" + kApiPath, "https://raw.github.test" + kRawPath}));
  world.svc.on(hosts::github_api, "GET", kApiPath, Reply::status_only(502));
  auto [reachable, detail] = probe_release_hosts(addresses, 4);
  EXPECT_TRUE(reachable);
  auto asked = world.svc.find(hosts::github_api, kApiPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "");
  EXPECT_EQ(world.svc.count(hosts::github_raw, kRawPath), 0u);
}

// The probe's first address is the lookup's first source: one exchange serves both, and the
// probe still counts it as unanswered when the status came after its own time-out.
TEST(UpdateAccess, OneRequestToTheApiAddressServesTheProbeAndTheLookup) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    Reply api;
    std::vector<std::string> probe_lines;  // the probe's lines, in order
    std::string latest;
    std::size_t raw_requests;  // the raw copy: asked by the lookup after a refusal, by the probe after a time-out
  };
  const std::string info = "INFO Tarvelin::utils::fetchmanifest: [Update] ";
  const std::string warn = "WARN Tarvelin::utils::fetchmanifest: [Update] ";
  const std::vector<Case> cases = {
      {"answers at once", Reply::json(record("v7.2.0")), {info + "api.github.test отвечает (200)"}, "7.2.0", 0},
      {"rate limited", Reply::json(R"({"message":"rate limited"})", 403), {info + "api.github.test отвечает (403)"},
       "7.1.0", 1},
      {"status after the probe's time-out", Reply::json(record("v7.2.0")).with_delay(1500ms),
       {warn + "api.github.test не ответил (попытка 1): превышено время ожидания", info + "raw.github.test отвечает (200)"},
       "7.2.0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ServiceWorld world;
    world.svc.on(hosts::github_api, "GET", kApiPath, c.api);
    world.svc.on(hosts::github_raw, "GET", kRawPath, Reply::json(record("v7.1.0")));
    test::LogLines log;
    ProbeTimeouts quick;  // the connect time-out stays the lookup's, so the exchange is shared
    quick.total = 300ms;
    const UpdateAccess access = check_update_access(quick);
    EXPECT_TRUE(access.github);
    EXPECT_EQ(access.detail, "");
    EXPECT_TRUE(access.known);
    EXPECT_EQ(access.latest, c.latest);
    std::vector<std::string> probe_lines;
    for (const auto& line : log.lines())
      if (line.find(" отвечает (") != std::string::npos || line.find(" не ответил (") != std::string::npos)
        probe_lines.push_back(line);
    EXPECT_EQ(probe_lines, c.probe_lines);
    EXPECT_EQ(world.svc.count(hosts::github_api, kApiPath), 1u);
    EXPECT_EQ(world.svc.count(hosts::github_raw, kRawPath), c.raw_requests);
  }
}

// The version texts of the release tag, as both checks read them.
TEST(UpdateChecks, TagsAndTheirVerdicts) {
  struct Case {
    std::string tag;
    bool known;
    std::string latest;
    bool newer;
  };
  const Case cases[] = {
      {"v7.1.0", true, "7.1.0", true},
      {"V7.0.0", true, "7.0.0", false},      // the own version with a letter
      {"6.9.9", true, "6.9.9", false},
      {"  v7.2.0", true, "v7.2.0", true},    // letters go before trimming, so this one stays
      {"   ", false, "", false},
      {"vvV", false, "", false},
      {"10.0.0", true, "10.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    test::ServiceWorld world;
    world.svc.on(hosts::github_api, "GET", kApiPath, Reply::json(record(c.tag)));
    const UpdateAccess access = check_update_access();
    EXPECT_EQ(access.known, c.known);
    EXPECT_EQ(access.latest, c.latest);
    EXPECT_EQ(access.newer, c.newer);
    const auto offered = check_launcher_update();
    if (c.newer) {
      EXPECT_EQ(offered, std::optional<std::string>(c.latest));
    } else {
      EXPECT_EQ(offered, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tarvelin

namespace tarvelin {
namespace {

// The commands as the page calls them.
TEST(UpdateCommands, AnswerTheCheckResults) {
  test::ServiceWorld world;
  world.svc.on(hosts::github_api, "GET", kApiPath, Reply::json(record("v7.2.0")));
  install_command_bodies();
  const nlohmann::json none = nlohmann::json::object();
  auto offered = command_body("check_launcher_update")(CommandArgs("check_launcher_update", none));
  ASSERT_TRUE(offered);
  EXPECT_EQ(*offered, nlohmann::json("7.2.0"));
  auto access = command_body("check_update_access")(CommandArgs("check_update_access", none));
  ASSERT_TRUE(access);
  EXPECT_EQ(access->dump(), R"({"github":true,"known":true,"latest":"7.2.0","current":"7.0.0","newer":true,"detail":""})");
  world.svc.on(hosts::github_api, "GET", kApiPath, Reply::json(record("7.0.0")));
  offered = command_body("check_launcher_update")(CommandArgs("check_launcher_update", none));
  ASSERT_TRUE(offered);
  EXPECT_TRUE(offered->is_null());
  auto refused = command_body("do_launcher_update")(CommandArgs("do_launcher_update", none));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Новее 7.0.0 версии нет");
}

}  // namespace
}  // namespace tarvelin
