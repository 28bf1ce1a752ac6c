/*
 * Checks where the server status is asked for and how the answers become one record. The list of
 * sources is built from the caller's addresses, the service and two mirrors; all are asked side by
 * side, and the first one in list order with a usable answer fills the record. Routes have to be
 * set before the fetch, and the gate base is process-wide, so the fixture clears it around each
 * test.
 */
#include "minecraft/server_ping.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "core/strings.hpp"
#include "launcher/gate_base.hpp"
#include "support/auth_service.hpp"
#include "support/command_call.hpp"
#include "support/log_lines.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::minecraft {
namespace {

using namespace std::chrono_literals;
using test::hosts::download;
using test::hosts::gate;
using test::hosts::github_raw;
using test::Reply;

constexpr const char* kRawPath = "/fennaridge-dev/brisol-launcher-minecraft/main/server-status.json";

struct ServerStatus : ::testing::Test {
  test::ServiceWorld world;

  // Cleared before and after, so that a base set by one test does not add a source to the next.
  void SetUp() override { GATE_BASE.store(std::nullopt); }
  void TearDown() override { GATE_BASE.store(std::nullopt); }

  // The three built-in addresses, made by the same helper object that serves the replies, so
  // expected sources and routes agree.
  std::string service() const { return world.svc.launcher_url(gate, "/api/v1/server"); }
  std::string raw_mirror() const { return world.svc.launcher_url(github_raw, kRawPath); }
  std::string download_mirror() const { return world.svc.launcher_url(download, "/server-status.json"); }
};

TEST_F(ServerStatus, SourcesStartWithTheServiceAndEndWithTheMirrors) {
  const std::string own = "https://status.example/s.json";
  EXPECT_EQ(status_sources({}), (std::vector<std::string>{service(), raw_mirror(), download_mirror()}));
  // Of six entries two survive: the first is trimmed, the http address and the blanks are dropped,
  // and the repeat of own is ignored. The raw mirror keeps its place and is not appended a second
  // time.
  EXPECT_EQ(status_sources({"  " + own + " ", "http://plain.example/s.json", "", "   ", own, raw_mirror()}),
            (std::vector<std::string>{service(), own, raw_mirror(), download_mirror()}))
      << "the caller's mirror stays where the caller put it";
  // A caller who names the service decides its place as well: it is not moved to the front.
  EXPECT_EQ(status_sources({own, service()}), (std::vector<std::string>{own, service(), raw_mirror(), download_mirror()}));

  // The trailing slash is not doubled in the result. A base set this way goes first, and the usual
  // service stays as the next source.
  set_gate_base("https://other-gate.example/");
  EXPECT_EQ(status_sources({}), (std::vector<std::string>{"https://other-gate.example/api/v1/server", service(),
                                                          raw_mirror(), download_mirror()}));
}

TEST_F(ServerStatus, DocumentsMapMemberByMember) {
  struct Case {
    const char* document;
    std::string record;
  };
  // Members of the wrong kind fall back one by one without spoiling the others. Modes are matched
  // exactly, so "TECH" becomes "on". Negative and fractional counts give 0, and larger ones keep
  // their low 32 bits: 4294967301 is 2^32 + 5 and gives 5.
  const std::vector<Case> cases = {
      {R"({"state":"online","players":3,"max":100,"mode":"tech","note":"n","guard":true,"x":1})",
       R"({"state":"online","players":3,"max":100,"mode":"tech","note":"n","guard":true,"source":"S"})"},
      {R"({"mode":"off"})", R"({"state":"checking","players":0,"max":0,"mode":"off","note":"","guard":false,"source":"S"})"},
      {R"({"mode":"maintenance","guard":"true"})",
       R"({"state":"checking","players":0,"max":0,"mode":"on","note":"","guard":false,"source":"S"})"},
      {R"({"mode":"TECH","state":5,"note":null})",
       R"({"state":"checking","players":0,"max":0,"mode":"on","note":"","guard":false,"source":"S"})"},
      {R"({"players":-5,"max":3.5})", R"({"state":"checking","players":0,"max":0,"mode":"on","note":"","guard":false,"source":"S"})"},
      {R"({"players":4294967301,"max":4294967295})",
       R"({"state":"checking","players":5,"max":4294967295,"mode":"on","note":"","guard":false,"source":"S"})"},
      {"[]", R"({"state":"checking","players":0,"max":0,"mode":"on","note":"","guard":false,"source":"S"})"},
      {R"("online")", R"({"state":"checking","players":0,"max":0,"mode":"on","note":"","guard":false,"source":"S"})"},
  };
  for (const auto& c : cases) {
    auto document = json::parse(c.document);
    ASSERT_TRUE(document) << c.document;
    // Comparing the text checks the order of the members along with their values.
    EXPECT_EQ(json::to_string(status_from_document(*document, "S")), c.record) << c.document;
  }
}

TEST_F(ServerStatus, EverySourceCarriesTheSameStampAndOwnClient) {
  test::serve_auth(world.svc);
  world.svc.on(gate, "GET", "/api/v1/server", Reply::status_only(503));
  world.svc.on(download, "GET", "/q.json", Reply::status_only(404));
  world.svc.on(download, "GET", "/server-status.json", Reply::json(R"({"state":"online","guard":true})"));
  // Already has a query, so the stamp must be joined with "&" here and with "?" on the other
  // addresses.
  const std::string with_query = world.svc.launcher_url(download, "/q.json?v=2");
  auto info = fetch_server_status({with_query});
  EXPECT_EQ(json::to_string(info),
            cat(R"({"state":"online","players":0,"max":0,"mode":"on","note":"","guard":true,"source":")", download_mirror(), "\"}"));
  auto asked = world.svc.find(download, "/q.json");
  ASSERT_EQ(asked.size(), 1u);
  // Taken from one request and compared with the others, since its value is not known beforehand.
  const std::string stamp = asked[0].query_param("t").value_or("");
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(asked[0].query, "v=2&t=" + stamp);
  for (const auto& [host, path] : {std::pair{gate, "/api/v1/server"}, std::pair{download, "/server-status.json"}}) {
    // The requests run side by side, so this one is waited for before its first record is read.
    ASSERT_TRUE(world.svc.wait_for(host, path)) << path;
    auto r = world.svc.find(host, path);
    EXPECT_EQ(r[0].query, "t=" + stamp) << path;
    EXPECT_EQ(r[0].header("User-Agent"), "Tarvelin Launcher") << path;
    EXPECT_FALSE(r[0].header("X-TL-Sig")) << "status requests are not signed";
    EXPECT_FALSE(r[0].header("x-launcher-auth"));
  }
}

// The first source in list order that answers decides, not the quickest one.
TEST_F(ServerStatus, AnEarlySlowSourceBeatsALaterQuickOne) {
  world.svc.on(gate, "GET", "/api/v1/server", Reply::status_only(404));
  // Three seconds is slow but still inside the limit of about five, so the source stays in the
  // running.
  world.svc.on(download, "GET", "/slow.json", Reply::json(R"({"state":"online","mode":"tech"})").with_delay(3s));
  world.svc.on(download, "GET", "/quick.json", Reply::json(R"({"state":"online","guard":true})").with_delay(100ms));
  const std::string slow = world.svc.launcher_url(download, "/slow.json");
  const std::string quick = world.svc.launcher_url(download, "/quick.json");
  auto info = fetch_server_status({slow, quick});
  EXPECT_EQ(info.source, slow);
  EXPECT_EQ(info.mode, "tech");
  // The quick answer had guard set; false shows that nothing of it was mixed in.
  EXPECT_FALSE(info.guard);
}

// A list is valid JSON, so the service wins with a record of defaults and the mirrors are not
// consulted for the result.
TEST_F(ServerStatus, AnEmptyListAnswerCountsAsAnAnswer) {
  world.svc.on(gate, "GET", "/api/v1/server", Reply::json("[]"));
  auto info = fetch_server_status({});
  EXPECT_EQ(json::to_string(info),
            cat(R"({"state":"checking","players":0,"max":0,"mode":"on","note":"","guard":false,"source":")", service(), "\"}"));
}

TEST_F(ServerStatus, BrokenAnswersLeaveTheRace) {
  world.svc.on(gate, "GET", "/api/v1/server", Reply::text("not json"));
  // Valid JSON of 1 MiB plus ten bytes, so only its size can rule it out.
  world.svc.on(github_raw, "GET", kRawPath, Reply::json(R"({"pad":")" + std::string(std::size_t{1} << 20, 'x') + "\"}"));
  world.svc.on(download, "GET", "/server-status.json", Reply::json(R"({"state":"online","players":7})"));
  auto info = fetch_server_status({});
  EXPECT_EQ(info.source, download_mirror());
  EXPECT_EQ(info.players, 7u);
}

TEST_F(ServerStatus, EverySourceHangingGivesTheFallbackWithinAboutFiveSeconds) {
  world.svc.on(gate, "GET", "/api/v1/server", Reply::json("{}").hang());
  world.svc.on(github_raw, "GET", kRawPath, Reply::json("{}").hang());
  world.svc.on(download, "GET", "/server-status.json", Reply::json("{}").hang());
  test::LogLines log{"Tarvelin::minecraft::server_ping"};
  const auto started = std::chrono::steady_clock::now();
  auto info = fetch_server_status({});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(json::to_string(info), json::to_string(ServerStatusInfo{}));
  EXPECT_EQ(json::to_string(info), R"({"state":"checking","players":0,"max":0,"mode":"on","note":"","guard":false,"source":""})");
  // The lower bound shows that the limit was really waited out. Three such waits in a row would
  // take about 15 seconds, far beyond the upper bound.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 9s) << "the sources run side by side";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO Tarvelin::minecraft::server_ping: [Server] ни один источник состояния не ответил"}));
}

TEST_F(ServerStatus, TheCommandAnswersTheRecordInKeyOrder) {
  test::serve_auth(world.svc);
  // An empty list is valid and leaves just the built-in sources.
  auto got = test::call_command_waiting("server_status", {{"sources", nlohmann::json::array()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), cat(R"({"state":"online","players":3,"max":100,"mode":"on","note":"","guard":true,"source":")",
                             service(), "\"}"));
  // A text is not taken as a list of one; the command fails with an error that names the argument.
  auto bad = test::call_command_waiting("server_status", {{"sources", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid args `sources` for command `server_status`: invalid type: string \"x\", expected a sequence");
}

}  // namespace
}  // namespace tarvelin::minecraft
