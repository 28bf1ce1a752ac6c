// The development mode in the real launcher (a debug build started with
// TARVELIN_DEV_SERVER=1): the window takes its page from a development server on this machine,
// here a small HTTP server of the test on a port of its own, answers the page's calls, and
// holds the page to the development policy; without the switch the page is the embedded one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/build_version.hpp"
#include "main/dev_server.hpp"
#include "main/page_policy.hpp"
#include "support/real_window.hpp"
#include "support/settings_file.hpp"
#include "support/virtual_display.hpp"

namespace tarvelin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The page's document: an inline script and a style element without a nonce, which only the
// development policy admits, and a module script of the server whose address has a query.
constexpr std::string_view kDocument = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>development page</title>
<script>window.__inline = 1;</script>
<style>#late { color: rgb(4, 5, 6); }</style>
<script type="module" src="/probe.js?v=7"></script>
</head><body><div id="late">late</div></body></html>
)HTML";

// Reports to the server itself what it could do: the bridge's answers, and which of the
// server's origins (HTTP and WebSocket) it could reach and that another origin on the same
// port was refused, with the refusal's policy text.
constexpr std::string_view kScript = R"JS(
const SERVER = "http://localhost:@PORT@", OTHER = "http://127.0.0.1:@PORT@", SOCKET = "ws://localhost:@PORT@";
const r = {};
const violations = [];
document.addEventListener("securitypolicyviolation", (e) =>
  violations.push({ directive: e.effectiveDirective, policy: e.originalPolicy }));
const b = window.__TARVELIN__;
r.bridge = typeof (b && b.invoke);
r.location = location.href;
r.inline_ran = window.__inline === 1;
try { r.eval_ran = eval("true"); } catch (e) { r.eval_ran = false; }
r.style = getComputedStyle(document.getElementById("late")).color;
async function call(command, args) {
  try { return { ok: true, value: await b.invoke(command, args) }; }
  catch (e) { return { ok: false, value: String(e) }; }
}
r.version = await call("plugin:app|version");
r.config = await call("get_config", {});
r.set_size = await call("plugin:window|set_size", { width: 10, height: 10 });
r.direct = await fetch(SERVER + "/direct", { mode: "no-cors" }).then(() => "fetched", (e) => String(e));
r.blocked = await fetch(OTHER + "/blocked", { mode: "no-cors" }).then(() => "fetched", (e) => String(e));
r.socket = await new Promise((resolve) => {
  try {
    const s = new WebSocket(SOCKET + "/socket");
    s.onopen = () => resolve("open");
    s.onerror = () => resolve("error");
  } catch (e) { resolve(String(e)); }
  setTimeout(() => resolve("timeout"), 20000);
});
// The refusal's event comes as a task of its own.
for (let waited = 0; violations.length === 0 && waited < 10000; waited += 50) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
r.violations = violations;
await fetch(SERVER + "/report", { method: "POST", mode: "no-cors", body: JSON.stringify(r) });
)JS";

struct SeenRequest {
  std::string method, path, query, accept, upgrade;
};

// A plain HTTP server on 127.0.0.1 that plays the development server: the document, the
// script and a record of every request; the page posts its report to "/report".
class DevPageServer {
 public:
  DevPageServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    const auto record = [this](const httplib::Request& request) {
      std::string query;
      for (const auto& [name, value] : request.params) query += (query.empty() ? "" : "&") + name + "=" + value;
      std::lock_guard lock(mutex_);
      seen_.push_back({request.method, request.path, query, request.get_header_value("Accept"),
                       request.get_header_value("Upgrade")});
    };
    server_.Get(".*", [this, record](const httplib::Request& request, httplib::Response& response) {
      record(request);
      if (request.path == "/" || request.path == "/index.html") {
        response.set_content(std::string(kDocument), "text/html; charset=utf-8");
      } else if (request.path == "/probe.js") {
        std::string script(kScript);
        for (auto at = script.find("@PORT@"); at != std::string::npos; at = script.find("@PORT@")) {
          script.replace(at, 6, std::to_string(port_));
        }
        response.set_content(script, "text/javascript");
      } else {
        response.status = 404;
      }
    });
    server_.Post("/report", [this, record](const httplib::Request& request, httplib::Response&) {
      record(request);
      std::lock_guard lock(mutex_);
      reports_.push_back(request.body);
    });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DevPageServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<SeenRequest> seen(const std::string& path) const {
    std::vector<SeenRequest> out;
    for (const auto& s : seen()) {
      if (s.path == path) out.push_back(s);
    }
    return out;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::vector<std::string> reports_;
};

class DevServerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!page::kDevelopmentBuild) GTEST_SKIP() << "an NDEBUG build has no development mode";
    if (!xvfb_.running()) GTEST_SKIP() << xvfb_.error();
    ASSERT_GT(server_.port(), 0);
    // Not the developers' 14320, which a running development server may hold.
    world_.write_settings([&](auto& settings) { test::serve_dev_page_on(settings, server_.port()); });
  }

  test::ServiceWorld world_;
  DevPageServer server_;
  test::VirtualDisplay xvfb_;
};

TEST_F(DevServerWindow, ThePageComesFromTheServerAndItsCallsAreAnswered) {
  test::RealLauncher launcher(world_, xvfb_.display(), {{std::string(page::kDevServerVariable), "1"}});
  ASSERT_TRUE(test::wait_until([&] { return !server_.reports().empty(); }, 120s))
      << launcher.report() << "\nrequests: " << server_.seen().size();
  const json r = json::parse(server_.reports().front());
  SCOPED_TRACE(r.dump());
  const std::string origin = page::dev_server_origin(server_.port());
  EXPECT_TRUE(has(launcher.log(), "the page comes from the development server " + origin)) << launcher.log();

  // The page keeps the window's own origin and its bridge: the calls are answered, the
  // permission list still refuses what it refuses.
  EXPECT_EQ(r["bridge"], "function");
  EXPECT_EQ(r["location"], "tarvelin://localhost/index.html");
  EXPECT_EQ(r["version"], (json{{"ok", true}, {"value", std::string(kLauncherVersion)}}));
  ASSERT_EQ(r["config"]["ok"], true) << r["config"];
  EXPECT_EQ(r["config"]["value"].size(), 10u);
  EXPECT_EQ(r["config"]["value"]["username"], "");
  EXPECT_EQ(r["set_size"], (json{{"ok", false}, {"value", "Command plugin:window|set_size not allowed by ACL"}}));

  // The launcher fetched the document and the script (query and all) from the server.
  EXPECT_FALSE(server_.seen("/index.html").empty());
  const auto script = server_.seen("/probe.js");
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(script[0].query, "v=7");
  EXPECT_FALSE(script[0].accept.empty()) << "the web view's Accept header was not passed on";

  // The development policy: inline and evaluated scripts and a style element without a nonce
  // run; the server's HTTP and WebSocket origins are reachable, another origin is not, and the
  // refusal names the development policy for this server.
  EXPECT_EQ(r["inline_ran"], true);
  EXPECT_EQ(r["eval_ran"], true);
  EXPECT_EQ(r["style"], "rgb(4, 5, 6)");
  EXPECT_EQ(r["direct"], "fetched");
  EXPECT_EQ(server_.seen("/direct").size(), 1u);
  EXPECT_NE(r["blocked"], "fetched");
  EXPECT_TRUE(server_.seen("/blocked").empty()) << "a request to another origin left the page";
  const auto socket = server_.seen("/socket");
  ASSERT_EQ(socket.size(), 1u) << "the WebSocket connection to the server was not made";
  EXPECT_EQ(socket[0].upgrade, "websocket");
  ASSERT_TRUE(r["violations"].is_array() && !r["violations"].empty());
  EXPECT_EQ(r["violations"][0]["directive"], "connect-src");
  EXPECT_EQ(r["violations"][0]["policy"], page::development_policy(page::default_policy_hosts()));
  EXPECT_TRUE(has(r["violations"][0]["policy"].get<std::string>(), "connect-src 'self' ipc: "));
}

TEST_F(DevServerWindow, WithoutTheSwitchThePageIsTheEmbeddedOne) {
  test::RealLauncher launcher(world_, xvfb_.display());
  ASSERT_TRUE(launcher.wait_for_log("first page call answered", 90s)) << launcher.report();
  EXPECT_TRUE(has(launcher.log(), "answered with /index.html")) << launcher.log();
  EXPECT_FALSE(has(launcher.log(), "development server")) << launcher.log();
  EXPECT_TRUE(server_.seen().empty()) << server_.seen().front().path;
}

}  // namespace
}  // namespace tarvelin
