/*
 * Runs sync_vanilla_libraries on a game folder under the test home while a service double plays
 * the download host. A test first writes a manifest, whose elements mostly come from library(),
 * and that helper also registers the route serving the body. It then calls the sync and compares
 * three outcomes: the files under libraries, the requests the double recorded and the status
 * events gathered by the port. SetUp must install that port before the sync runs, since the events
 * reach the log through it.
 */
#include "minecraft/vanilla_libraries.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/digest.hpp"
#include "main/shell_port.hpp"
#include "minecraft/download.hpp"
#include "support/child_process.hpp"
#include "support/event_log.hpp"
#include "support/service_double.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
using test::Reply;
namespace hosts = test::hosts;
using nlohmann::json;

// Every event as "name payload".
class StatusTexts : public test::EventLog {
 public:
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    for (auto& e : all()) out.push_back(e.name + " " + e.payload);
    return out;
  }
};

class VanillaLibraries : public ::testing::Test {
 protected:
  test::ServiceWorld world;
  fs::path game = world.home.root() / "game";
  fs::path libs = game / "libraries";
  std::shared_ptr<StatusTexts> port = std::make_shared<StatusTexts>();

  void SetUp() override { set_shell_port(port); }
  // The port is process-wide state, so it is cleared here; otherwise a later test would still emit
  // into this fixture's log.
  void TearDown() override { set_shell_port(nullptr); }

  // Expected error texts are built with this same helper, so they match whatever address the
  // double gives out.
  std::string url(std::string_view path) { return world.svc.launcher_url(hosts::download, path); }
  void manifest(const json& document) { test::write_text(game / kVanillaManifest, document.dump()); }
  // A library element serving `body` at /lib/<path>.
  json library(const std::string& path, const std::string& body, bool with_checks = true) {
    world.svc.on(hosts::download, "GET", "/lib/" + path, Reply::bytes(body));
    json artifact = {{"path", path}, {"url", url("/lib/" + path)}};
    // Both checks are optional in a manifest element. Without them the sync has nothing to compare
    // the body with and still installs the file, as plain.jar shows below.
    if (with_checks) {
      artifact["sha1"] = digest::sha1_hex(body);
      artifact["size"] = body.size();
    }
    return {{"name", path}, {"downloads", {{"artifact", artifact}}}};
  }
  bool has_temp_files() {
    // Iterating over a folder that does not exist would throw, and a sync that failed early may
    // not have created it.
    if (!fs::exists(libs)) return false;
    for (auto& e : fs::recursive_directory_iterator(libs))
      if (e.path().extension() == ".tmp") return true;
    return false;
  }
};

TEST_F(VanillaLibraries, NothingToDoMeansNoRequestAndNoEvent) {
  EXPECT_TRUE(sync_vanilla_libraries(game)) << "no manifest";
  // The manifest may lack the list, or hold a string or an object in its place; each of these
  // counts as success with no work, not as an error.
  for (json document : {json::object(), json{{"libraries", "none"}}, json{{"libraries", json::object()}}}) {
    manifest(document);
    EXPECT_TRUE(sync_vanilla_libraries(game)) << document.dump();
  }
  // This content matches neither the sha1 nor the size in the element, yet it stays: being present
  // is enough, and the checks apply to downloads.
  test::write_text(libs / "org/a/a.jar", "already here, any content");
  manifest({{"libraries", {library("org/a/a.jar", "the real one")}}});
  EXPECT_TRUE(sync_vanilla_libraries(game));
  EXPECT_EQ(test::read_text(libs / "org/a/a.jar"), "already here, any content");
  EXPECT_TRUE(world.svc.requests().empty());
  EXPECT_TRUE(port->taken().empty());
}

TEST_F(VanillaLibraries, DownloadsWhatIsMissingAndSkipsWhatIsNoLibrary) {
  json os_rule = library("org/lwjgl/lwjgl-natives-windows.jar", "windows natives");
  // The rule names one operating system, but the file is expected wherever the test runs, because
  // the sync does not evaluate rules.
  os_rule["rules"] = {{{"action", "allow"}, {"os", {{"name", "windows"}}}}};
  // Three elements are passed over without an error: one has no downloads, one has an artifact
  // that is no object, and one has a path but no url. The valid ones around them must still
  // arrive.
  manifest({{"libraries",
             {library("com/x/x-1.jar", "x one"), json{{"name", "no downloads"}},
              json{{"downloads", {{"artifact", "not an object"}}}},
              json{{"downloads", {{"artifact", {{"path", "lacks/url.jar"}}}}}}, os_rule,
              library("plain.jar", "no checks given", false)}}});
  ASSERT_TRUE(sync_vanilla_libraries(game));
  EXPECT_EQ(test::read_text(libs / "com/x/x-1.jar"), "x one");
  EXPECT_EQ(test::read_text(libs / "org/lwjgl/lwjgl-natives-windows.jar"), "windows natives");
  EXPECT_EQ(test::read_text(libs / "plain.jar"), "no checks given");
  EXPECT_FALSE(fs::exists(libs / "lacks/url.jar"));
  // One event per downloaded file, in manifest order. The text carries the last path component
  // only, so com/x/x-1.jar shows as x-1.jar, and the progress stays at 60 throughout.
  EXPECT_EQ(port->taken(),
            (std::vector<std::string>{
                R"(launch-status {"status":"Скачивание библиотеки: x-1.jar","progress":60})",
                R"(launch-status {"status":"Скачивание библиотеки: lwjgl-natives-windows.jar","progress":60})",
                R"(launch-status {"status":"Скачивание библиотеки: plain.jar","progress":60})"}));
  EXPECT_FALSE(has_temp_files());
}

TEST_F(VanillaLibraries, AFailureStopsTheCallAndKeepsEarlierLibraries) {
  // No route is registered for this address, so the double answers 404. It sits between two good
  // elements to show what happens on either side of the failure.
  json missing = {{"downloads", {{"artifact", {{"path", "gone/gone.jar"}, {"url", url("/lib/gone.jar")}}}}}};
  manifest({{"libraries", {library("first.jar", "first"), missing, library("after.jar", "after")}}});
  auto done = sync_vanilla_libraries(game);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "HTTP 404 Not Found для " + url("/lib/gone.jar"));
  EXPECT_EQ(test::read_text(libs / "first.jar"), "first");
  EXPECT_FALSE(fs::exists(libs / "gone/gone.jar"));
  EXPECT_FALSE(fs::exists(libs / "after.jar"));

  // The log is emptied so that the count below covers the second call alone. That call fails on
  // the same element again, but passes first.jar because it is already on disk.
  world.svc.clear_log();
  EXPECT_FALSE(sync_vanilla_libraries(game));
  EXPECT_EQ(world.svc.count(hosts::download, "/lib/first.jar"), 0u) << "a present library is not asked for again";
}

TEST_F(VanillaLibraries, RefusedDownloadsLeaveNoFileBehind) {
  struct Case {
    std::string name;
    Reply reply;
    json checks;
    std::string error_start;
  };
  std::string body(40000, 'b');
  std::vector<Case> cases;
  cases.push_back({"sha1", Reply::bytes(body), {{"sha1", digest::sha1_hex("other")}}, "SHA-1 не совпал для "});
  // Declares 39999 bytes for a body of 40000. One byte too many is still within kBodySlack, so the
  // exact size comparison refuses it, with a different error from the next case.
  cases.push_back({"size", Reply::bytes(body), {{"size", body.size() - 1}}, "Размер не совпал для "});
  // The body exceeds the declared size by kBodySlack + 1, one byte more than the slack allows,
  // which gives the error for an oversized response.
  cases.push_back({"oversize", Reply::bytes(body + std::string(kBodySlack + 1, 'x')), {{"size", body.size()}},
                   "Размер ответа больше "});
  cases.push_back({"cut", Reply::bytes(body).cut(1000), json::object(), "Чтение потока "});
  cases.push_back({"not 200", Reply::bytes(body).with_header("X", "y"), json::object(), "HTTP 206 "});
  // Changes the case pushed just above, so it must stay directly after it. The body is complete,
  // yet a success status other than 200 is refused.
  cases.back().reply.status = 206;
  int n = 0;
  for (auto& c : cases) {
    // Each case has its own address but the same library path. A file left by one case would count
    // as present in the next, and that sync would then wrongly succeed.
    std::string path = "/c" + std::to_string(n++);
    world.svc.on(hosts::download, "GET", path, std::move(c.reply));
    json artifact = {{"path", "c/lib.jar"}, {"url", url(path)}};
    artifact.update(c.checks);
    manifest({{"libraries", {{{"downloads", {{"artifact", artifact}}}}}}});
    auto done = sync_vanilla_libraries(game);
    ASSERT_FALSE(done) << c.name;
    EXPECT_TRUE(done.error().starts_with(c.error_start)) << c.name << ": " << done.error();
    EXPECT_FALSE(fs::exists(libs / "c/lib.jar")) << c.name;
    EXPECT_FALSE(has_temp_files()) << c.name;
  }
}

TEST_F(VanillaLibraries, FollowsRedirectsToAFinal200) {
  world.svc.on(hosts::download, "GET", "/moved.jar", Reply::redirect(url("/lib/real.jar")));
  world.svc.on(hosts::download, "GET", "/lib/real.jar", Reply::bytes("real"));
  // The sha1 belongs to the body at the end of the redirect, and the file takes its name from the
  // manifest path, not from the final address.
  manifest({{"libraries",
             {{{"downloads", {{"artifact", {{"path", "m/moved.jar"}, {"url", url("/moved.jar")}, {"sha1", digest::sha1_hex("real")}}}}}}}}});
  ASSERT_TRUE(sync_vanilla_libraries(game));
  EXPECT_EQ(test::read_text(libs / "m/moved.jar"), "real");
}

TEST_F(VanillaLibraries, PathsStayInsideTheLibrariesFolder) {
  world.svc.on(hosts::download, "GET", "/lib/rel", Reply::bytes("evil"));
  // Covers climbing out by one and two levels, an absolute path, a path that goes down before
  // climbing out, and a drive letter. The route above would answer, so the empty request log below
  // shows that the path is checked before anything is asked for.
  for (std::string path : {"../escape.jar", "../../outside.jar", "/etc/abs.jar", "a/../../up.jar", "C:/x.jar"}) {
    manifest({{"libraries", {{{"downloads", {{"artifact", {{"path", path}, {"url", url("/lib/rel")}}}}}}}}});
    auto done = sync_vanilla_libraries(game);
    ASSERT_FALSE(done) << path;
    EXPECT_EQ(done.error(), "Небезопасный путь библиотеки: " + path);
  }
  // One step up from libraries is the game folder and two steps up is the home root, hence the two
  // places looked at.
  EXPECT_FALSE(fs::exists(game / "escape.jar"));
  EXPECT_FALSE(fs::exists(world.home.root() / "outside.jar"));
  EXPECT_TRUE(world.svc.requests().empty());
}

TEST_F(VanillaLibraries, UnreadableManifestIsTheAnswer) {
  // Written as raw text because manifest() can only produce complete JSON.
  test::write_text(game / kVanillaManifest, "{\"libraries\": [");
  auto done = sync_vanilla_libraries(game);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Разбор " + (game / kVanillaManifest).string() + ": ")) << done.error();
}

}  // namespace
}  // namespace tarvelin::minecraft
