// Every call that carries a credential (the access token, a request signature, the editor's
// headers, the sealed telemetry envelope) against a service that redirects it to another host
// or another port: the other origin, which would answer each call's success, receives nothing,
// and the call fails with its own text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/strings.hpp"
#include "launcher/gate_base.hpp"
#include "launcher/news_editor.hpp"
#include "launcher/uitext.hpp"
#include "minecraft/device_ban.hpp"
#include "minecraft/gate.hpp"
#include "support/auth_service.hpp"
#include "support/settings_file.hpp"
#include "utils/telemetry.hpp"

namespace tarvelin::minecraft {
namespace {

namespace fs = std::filesystem;
namespace hosts = test::hosts;
using test::Reply;

// A path none of the calls uses by itself, so a request seen here can only be a followed redirect.
constexpr const char* kElsewhere = "/elsewhere";

// The search goes on behind the inserted value, so a value that contains the name is not replaced
// again. The name must not be empty, since an empty one matches everywhere and the loop would not
// end. For example "HTTP {status}" with 307 becomes "HTTP 307".
std::string replaced(std::string text, std::string_view name, std::string_view value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
    text.replace(at, name.size(), value);
  return text;
}

struct CredentialRedirects : ::testing::Test {
  test::ServiceWorld world;

  // A gate base left by another test would steer the gate calls away from the double.
  void SetUp() override {
    GATE_BASE.store(std::nullopt);
    world.telemetry();
  }
  // The telemetry row fails once per target. Its failure count and pause are process-wide and
  // would otherwise carry over into later tests.
  void TearDown() override {
    GATE_BASE.store(std::nullopt);
    utils::TELEMETRY_FAILURES = 0;
    utils::TELEMETRY_PAUSED_UNTIL = 0;
  }

  fs::path picture() const {
    const fs::path path = world.home.root() / "picture.png";
    // The explicit length of 8 covers the PNG signature, and zeros fill the file up to 64 bytes.
    // Nothing after the signature is a real image, which is enough for the upload to get as far as
    // its request.
    std::string bytes("\x89PNG\r\n\x1A\n", 8);
    bytes.resize(64, '\0');
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(CredentialRedirects, NoCallFollowsARedirectToAnotherOrigin) {
  // Sets up the ordinary answers first; the loop below then puts a redirect over the one route
  // under test.
  test::serve_auth(world.svc);
  const fs::path image = picture();
  // What the call answers, as text; "{status}" and "{target}" in `want` stand for the redirect.
  struct Call {
    const char* name;
    std::string_view host;
    const char* method;
    const char* path;
    Reply lure;  // the other origin's answer, a success of this call
    // Turns each result type into text: a fixed word for success, otherwise the error. One
    // comparison then serves all calls.
    std::function<std::string()> run;
    std::string want;
  };
  // {path} is filled in per row, but {target} stays open until the loop knows the redirect's
  // address. The leading "network" is the report's status, joined to its detail by the lambdas.
  const std::string refused_editor =
      "network: redirect from url (https://api.tarvelin.test{path}) to another origin ({target}) was not followed: "
      "the request carries credentials";
  // Each lure would change the answer if it were reached. The device-ban check shows this best:
  // its lure is a ban, while the refused redirect must read as "no ban". Session and heartbeat
  // share one path and differ only in the probe argument.
  const Call calls[] = {
      {"session", hosts::gate, "POST", test::auth_paths::session, Reply::json(R"({"watch_host":"x","watch_port":1})"),
       [] {
         auto got = request_session("Steve", "HW");
         return got ? std::string("granted") : got.error();
       },
       ui_text("gate.error")},
      {"heartbeat", hosts::gate, "POST", test::auth_paths::session, Reply::json("{}"),
       [] {
         auto got = request_session("Steve", "HW", SessionProbe{true, 0});
         return got ? std::string("granted") : got.error();
       },
       ui_text("gate.error")},
      {"revoke", hosts::gate, "POST", test::auth_paths::revoke, Reply::status_only(200),
       [] {
         auto got = revoke_session("Steve", "HW");
         return got ? std::string("revoked") : got.error();
       },
       "HTTP {status}"},
      {"device-ban check", hosts::gate, "POST", test::auth_paths::check, test::auth_replies::banned(),
       [] { return check_device_ban("Steve") ? std::string("banned") : std::string("no ban"); }, "no ban"},
      {"editor check", hosts::gate, "GET", test::auth_paths::editor, Reply::json(R"({"editor":true})"),
       [] { return is_news_editor() ? std::string("editor") : std::string("not an editor"); }, "not an editor"},
      {"publish", hosts::api, "POST", "/api/news/publish", Reply::json(R"({"status":"ok"})"),
       [] {
         auto report = publish_news_v6("", "Steve", NewsV6{});
         return report.ok ? std::string("published") : cat(report.status, ": ", report.detail);
       },
       replaced(refused_editor, "{path}", "/api/news/publish")},
      {"upload", hosts::api, "POST", "/api/pics/upload", Reply::json(R"({"url":"https://cdn.example/p.png"})"),
       [&image] {
         auto report = upload_news_image("", "Steve", image);
         return report.ok ? std::string("uploaded") : cat(report.status, ": ", report.detail);
       },
       replaced(refused_editor, "{path}", "/api/pics/upload")},
      {"telemetry", hosts::api, "POST", "/api/telemetry", Reply::status_only(200),
       [] { return utils::post_telemetry_blocking(utils::text_event("e1|x")) ? "delivered" : "not delivered"; },
       "not delivered"},
  };
  struct Target {
    const char* what;
    // Functions rather than fixed strings, because the second target is built from the host of the
    // call being tested.
    std::function<std::string(std::string_view call_host)> host;
    std::function<std::string(std::string_view call_host)> url;
    int status;
  };
  // 307 and 308 both keep the method and body, so a client that followed them would resend the
  // whole request. The second target keeps the host name, so a comparison of host names alone
  // would let it through.
  const Target targets[] = {
      {"another host", [](std::string_view) { return std::string(hosts::avatars); },
       [&](std::string_view) { return world.svc.launcher_url(hosts::avatars, kElsewhere); }, 307},
      {"another port", [](std::string_view call_host) { return std::string(call_host); },
       [&](std::string_view call_host) { return world.svc.url(call_host, kElsewhere); }, 308},
  };
  for (const Call& call : calls) {
    for (const Target& target : targets) {
      SCOPED_TRACE(cat(call.name, ", ", target.what));
      const std::string target_host = target.host(call.host);
      const std::string target_url = target.url(call.host);
      // Paths repeat between rows and targets, so the counts below hold only if each pair starts
      // with an empty log.
      world.svc.clear_log();
      world.svc.on(call.host, call.method, call.path, Reply::redirect(target_url, target.status));
      // Registered under the call's own method. Without this answer a followed redirect could fail
      // on an unknown path and look like a refused one.
      world.svc.on(target_host, call.method, kElsewhere, call.lure);

      const std::string answer = call.run();
      // Texts without placeholders pass through unchanged; the revoke row becomes "HTTP 307" for
      // the first target and "HTTP 308" for the second.
      EXPECT_EQ(answer, replaced(replaced(call.want, "{status}", std::to_string(target.status)), "{target}",
                                 target_url));
      // Exactly one request rules out both a call that failed before sending and one that tried
      // again.
      EXPECT_EQ(world.svc.count(call.host, call.path), 1u) << "the call was made and redirected";
      EXPECT_EQ(world.svc.count(target_host, kElsewhere), 0u) << "the other origin received nothing";
    }
  }
}

}  // namespace
}  // namespace tarvelin::minecraft
