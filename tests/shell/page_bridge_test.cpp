// The bridge and the page's security policy inside the real web view: a probe page served
// through the page scheme with the release policy reports what it could and could not do.
//
// The web view runs in a child process (this test binary started again for the disabled probe
// test), so GTK and WebKit never live in the test runner itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/build_version.hpp"
#include "main/app_context.hpp"
#include "main/assets.hpp"
#include "platform/opener.hpp"
#include "shell/main_window.hpp"
#include "support/brotli_pack.hpp"
#include "support/child_process.hpp"
#include "support/connect_forwarder.hpp"
#include "support/settings_file.hpp"
#include "support/temp_home.hpp"
#include "support/virtual_display.hpp"

namespace tarvelin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProbeVariable = "TARVELIN_PAGE_PROBE";
constexpr std::string_view kReport = "https://report.invalid/#";

constexpr std::string_view kProbeDocument = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>probe</title>
<style nonce="__TARVELIN_STYLE_NONCE__">#styled { color: rgb(1, 2, 3); }</style>
<script src="./probe.js" defer></script>
</head><body><div id="styled">styled</div><div id="late">late</div><iframe id="f"></iframe>
<iframe id="shop-link" sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox"></iframe>
<iframe id="shop-form" sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox"></iframe>
<iframe id="shop-popup" sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox"></iframe>
</body></html>
)HTML";

constexpr std::string_view kProbeScript = R"JS(
(async function () {
  const r = {};
  const b = window.__TARVELIN__;
  r.bridge = typeof (b && b.invoke);
  r.runs = Number(sessionStorage.getItem("runs") || "0") + 1;
  sessionStorage.setItem("runs", String(r.runs));
  r.previous = localStorage.getItem("probe");
  localStorage.setItem("probe", "kept");
  const inline = document.createElement("script");
  inline.textContent = "window.__inline = 1;";
  document.head.appendChild(inline);
  r.inline_ran = window.__inline === 1;
  try { r.eval_ran = eval("true"); } catch (e) { r.eval_ran = false; }
  r.nonce_style = getComputedStyle(document.getElementById("styled")).color;
  const late = document.createElement("style");
  late.textContent = "#late { color: rgb(4, 5, 6); }";
  document.head.appendChild(late);
  r.late_style = getComputedStyle(document.getElementById("late")).color;
  // Scripts get no clipboard access of their own (a framed shop would read it too).
  try { r.script_paste = document.execCommand("paste"); } catch (e) { r.script_paste = String(e); }
  async function call(command, args) {
    try { return { ok: true, value: await b.invoke(command, args) }; }
    catch (e) { return { ok: false, value: String(e) }; }
  }
  r.version = await call("plugin:app|version");
  r.location = location.href;
  r.confirm = confirm("Продолжить?");
  r.show = await call("plugin:window|show");
  r.set_size = await call("plugin:window|set_size", { width: 10, height: 10 });
  r.unminimize = await call("plugin:window|unminimize");
  r.unknown = await call("no_such_command");
  r.file_url = await call("plugin:opener|open_url", { url: "file:///etc/passwd" });
  r.event = await new Promise((resolve) => {
    const handle = b.transformCallback((e) => resolve(e.payload));
    b.invoke("plugin:event|listen", { event: "probe-ping", handler: handle })
      .then(() => b.invoke("plugin:event|emit", { event: "probe-ping", payload: { n: 5 } }));
    setTimeout(() => resolve("timeout"), 5000);
  });
  r.frame = await new Promise((resolve) => {
    window.addEventListener("message", (e) => resolve(e.data));
    // frame-src admits only https: frames; a srcdoc frame loads the page's own script.
    document.getElementById("f").srcdoc = '<script src="./frame.js"></' + 'script>';
    setTimeout(() => resolve("timeout"), 5000);
  });
  // Frames sandboxed like the shop's, on pages of the double (reached through the loopback
  // forwarder): one page follows its own https link and the next posts its own https form;
  // the pages they land on report back. The landing page also tries the bridge's channel and
  // to take the window's top, which must both fail; the form's answer says which cookie came
  // with the post (set by the first page, a third party to this page).
  const framed = (id, page) => new Promise((resolve) => {
    const frame = document.getElementById(id);
    const listen = (e) => {
      if (e.source !== frame.contentWindow) return;
      window.removeEventListener("message", listen);
      resolve(e.data);
    };
    window.addEventListener("message", listen);
    frame.src = "https://dl.tarvelin.test/frame/" + page;
    setTimeout(() => resolve("timeout"), 30000);
  });
  r.frame_link = await framed("shop-link", "link.html");
  r.frame_form = await framed("shop-form", "form.html");
  // A "_blank" link clicked for real in such a frame goes to the default handler: the frame
  // covers the window until the test has clicked it.
  const popup = document.getElementById("shop-popup");
  popup.style.cssText = "position:fixed;inset:0;width:100%;height:100%;border:0;z-index:5";
  r.frame_popup = await framed("shop-popup", "popup.html");
  if (r.frame_popup === "popup-ready") {
    r.frame_popup = await new Promise((resolve) => {
      window.addEventListener("message", (e) => { if (e.source === popup.contentWindow) resolve(e.data); });
      b.invoke("plugin:opener|open_url", { url: "https://ready-popup.invalid/" });
      setTimeout(() => resolve("timeout"), 30000);
    });
  }
  popup.remove();
  // Real clicks made by the test: a "_blank" link (top third) and a link clicked with Ctrl
  // (middle third) go to the default handler; a plain click on a link to another site (bottom
  // third) neither opens it nor takes the window away from the page.
  const links = [["https://blank.invalid/", "_blank", "0"], ["https://ctrl.invalid/", "", "33.4%"],
                 ["https://away.invalid/", "", "66.7%"]];
  for (const [href, target, top] of links) {
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    a.style.cssText = "position:fixed;left:0;right:0;height:33%;top:" + top + ";display:block";
    document.body.appendChild(a);
  }
  // The test clicks once it sees "ready"; wait for the three clicks to reach the page (a loaded
  // machine can take a while), then give the shell a moment to route the links.
  let clicks = 0;
  document.addEventListener("click", () => { clicks += 1; }, true);
  await b.invoke("plugin:opener|open_url", { url: "https://ready.invalid/" });
  for (let waited = 0; clicks < 3 && waited < 15000; waited += 100) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await new Promise((resolve) => setTimeout(resolve, 1000));
  r.location_after_clicks = location.href;
  await b.invoke("plugin:opener|open_url", { url: "https://report.invalid/#" + encodeURIComponent(JSON.stringify(r)) });
})();
)JS";

// A frame has no bridge of its own; a call it posts straight to the channel must not count.
constexpr std::string_view kFrameScript = R"JS(
var out = { bridge: typeof window.__TARVELIN__ };
try {
  window.webkit.messageHandlers.tarvelin.postMessage(JSON.stringify(
    { token: "guess", id: 1, cmd: "plugin:opener|open_url", args: { url: "https://frame.invalid/" } }));
  out.posted = true;
} catch (e) { out.posted = String(e); }
parent.postMessage(out, "*");
)JS";

const assets::AssetTable& probe_table() {
  static const std::vector<std::string> packed = {test::brotli_pack(kFrameScript), test::brotli_pack(kProbeDocument),
                                                  test::brotli_pack(kProbeScript)};
  static const assets::AssetEntry entries[] = {
      {"/frame.js", packed[0]}, {"/index.html", packed[1]}, {"/probe.js", packed[2]}};
  static const assets::AssetTable table{entries, {}};
  return table;
}

// A primary-button click as the display would deliver it to the web view.
void click(GtkWidget* view, int x, int y, GdkModifierType modifiers) {
  GdkWindow* target = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
  motion->motion.window = GDK_WINDOW(g_object_ref(target));
  motion->motion.x = x;
  motion->motion.y = y;
  motion->motion.state = modifiers;
  gdk_event_set_device(motion, pointer);
  gtk_widget_event(view, motion);
  gdk_event_free(motion);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(target));
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    e->button.state = modifiers | (type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0);
    gdk_event_set_device(e, pointer);
    gtk_widget_event(view, e);
    gdk_event_free(e);
  }
}

// Runs only as the child of the test below: shows the probe page and prints every address
// the page asked the opener for, once the report has come.
TEST(PageBridgeProbe, DISABLED_ShowsTheProbePage) {
  const char* profile = std::getenv(kProbeVariable);
  if (!profile) GTEST_SKIP() << "runs only as the child of PageBridge tests";
  static platform::ScopedOpenerRecorder opener;
  int argc = 0;
  ASSERT_TRUE(gtk_init_check(&argc, nullptr));
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  context->assets = &probe_table();
  static AppContext kept = std::move(*context);
  static shell::MainWindow window(kept, profile);
  window.open();
  g_timeout_add(
      50,
      [](gpointer) -> gboolean {
        // A native message box stands for the page's confirm(): note its text and press OK.
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* it = toplevels; it; it = it->next) {
          if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
          gchar* text = nullptr;
          g_object_get(it->data, "text", &text, nullptr);
          std::printf("DIALOG %s\n", text ? text : "");
          g_free(text);
          gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
        }
        g_list_free(toplevels);
        auto calls = opener.calls();
        // A real click into the framed page's "_blank" link, which covers the window then.
        static bool clicked_frame = false;
        if (!clicked_frame && std::find(calls.begin(), calls.end(), "https://ready-popup.invalid/") != calls.end()) {
          clicked_frame = true;
          GtkWidget* view = gtk_bin_get_child(GTK_BIN(window.window()));
          click(view, gtk_widget_get_allocated_width(view) / 2, gtk_widget_get_allocated_height(view) / 2,
                GdkModifierType(0));
        }
        static bool clicked = false;
        if (!clicked && std::find(calls.begin(), calls.end(), "https://ready.invalid/") != calls.end()) {
          clicked = true;
          GtkWidget* view = gtk_bin_get_child(GTK_BIN(window.window()));
          const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
          click(view, width / 2, height / 6, GdkModifierType(0));
          click(view, width / 2, height / 2, GDK_CONTROL_MASK);
          click(view, width / 2, height * 5 / 6, GdkModifierType(0));
        }
        const auto opened = [&](std::string_view url) { return std::find(calls.begin(), calls.end(), url) != calls.end(); };
        for (const auto& c : calls) {
          if (c.starts_with(kReport)) {
            // The shell routes the clicked links on its own time: the report waits for the two
            // that go to the default handler (for 20 s at most, then the list shows what came).
            static const gint64 reported = g_get_monotonic_time();
            if (!(opened("https://blank.invalid/") && opened("https://ctrl.invalid/")) &&
                g_get_monotonic_time() - reported < 20 * G_USEC_PER_SEC) {
              return G_SOURCE_CONTINUE;
            }
            for (const auto& line : calls) std::printf("OPENED %s\n", line.c_str());
            // The window's size limits hold against requests beyond them: each request is
            // answered by a new size (for 10 s at most).
            for (auto [w, h] : {std::pair{100, 100}, std::pair{5000, 5000}}) {
              int width = 0, height = 0;
              gtk_window_get_size(window.window(), &width, &height);
              const std::pair before{width, height};
              gtk_window_resize(window.window(), w, h);
              for (const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC; g_get_monotonic_time() < end;) {
                while (gtk_events_pending()) gtk_main_iteration();
                gtk_window_get_size(window.window(), &width, &height);
                if (std::pair{width, height} != before) break;
                g_usleep(5000);
              }
              std::printf("SIZE %d %d\n", width, height);
            }
            std::fflush(stdout);
            std::_Exit(0);  // the web view is not torn down in tests
          }
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  g_timeout_add_seconds(
      100, [](gpointer) -> gboolean { std::_Exit(3); }, nullptr);
  gtk_main();
}

// The framed pages of the probe, on the double's download host: a page that follows its own
// link (and sets a cookie on the way), the page it lands on, a page that posts its own form,
// the form's answer (which reports the cookie and body that came with the post) and a page
// that is one "_blank" link.
void serve_framed_pages(test::ServiceDouble& svc) {
  const auto host = test::hosts::download;
  svc.on(host, "GET", "/frame/link.html",
         test::Reply::html(R"(<!doctype html><a id="l" href="/frame/landing.html">l</a>)"
              R"(<script>document.getElementById("l").click();</script>)")
             .with_header("Set-Cookie", "tl_probe=kept; Path=/; Secure; SameSite=None"));
  svc.on(host, "GET", "/frame/landing.html", test::Reply::html(R"(<!doctype html><script>
var out = { landed: location.href, bridge: typeof window.__TARVELIN__ };
try {
  window.webkit.messageHandlers.tarvelin.postMessage(JSON.stringify({ token: "guess", id: 1,
    cmd: "plugin:opener|open_url", args: { url: "https://dl.tarvelin.test/frame/invoked" } }));
  out.posted = true;
} catch (e) { out.posted = String(e); }
try { top.location.href = "https://dl.tarvelin.test/frame/top"; out.top = "asked"; } catch (e) { out.top = String(e); }
parent.postMessage(out, "*");
</script>)"));
  svc.on(host, "GET", "/frame/form.html",
         test::Reply::html(R"(<!doctype html><form id="f" method="post" action="/frame/posted"><input name="a" value="1"></form>)"
              R"(<script>document.getElementById("f").submit();</script>)"));
  svc.on(host, "POST", "/frame/posted", [](const test::RecordedRequest& request) {
    const json out = {{"landed", "posted"}, {"cookie", request.header("Cookie").value_or("")}, {"body", request.body}};
    return test::Reply::html("<!doctype html><script>parent.postMessage(" + out.dump() + ", \"*\");</script>");
  });
  svc.on(host, "GET", "/frame/popup.html", test::Reply::html(R"(<!doctype html><body style="margin:0">
<a id="p" target="_blank" href="https://dl.tarvelin.test/frame/opened" style="display:block;width:100vw;height:100vh">p</a>
<script>
document.getElementById("p").addEventListener("click", function () { parent.postMessage("popup-clicked", "*"); });
parent.postMessage("popup-ready", "*");
</script></body>)"));
}

class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.running()) GTEST_SKIP() << xvfb_.error();
    serve_framed_pages(world_.svc);
    world_.write_settings([&](auto& settings) { test::route_web_view(settings, world_.svc, forwarder_); });
  }

  // Runs the probe page once in a child and answers its report and the other opened addresses.
  json run_probe(std::vector<std::string>& others, std::vector<std::string>* sizes = nullptr,
                 std::vector<std::string>* dialogs = nullptr) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = 0;
    test::ChildOptions options;
    options.argv = {self, "--gtest_filter=PageBridgeProbe.DISABLED_ShowsTheProbePage",
                    "--gtest_also_run_disabled_tests"};
    options.env = {{kProbeVariable, (home_.data_home() / "probe-profile").string()},
                   {"DISPLAY", xvfb_.display()},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"GDK_BACKEND", "x11"},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.root() / "no-bus").string()},
                   {"TARVELIN_SETTINGS_FILE", world_.settings_file.string()},
                   {"ASAN_OPTIONS", "detect_leaks=0"}};
    if (geteuid() == 0) options.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    test::ChildProcess child(options);
    auto code = child.wait(120s);
    EXPECT_EQ(code, std::optional<int>(0)) << child.stdout_text() << child.stderr_text();
    json report;
    std::istringstream lines(child.stdout_text());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("SIZE ") && sizes) sizes->push_back(line.substr(5));
      if (line.starts_with("DIALOG ") && dialogs) dialogs->push_back(line.substr(7));
      if (!line.starts_with("OPENED ")) continue;
      std::string url = line.substr(7);
      if (url.starts_with(kReport)) report = json::parse(assets::percent_decode_lossy(url.substr(kReport.size())));
      else others.push_back(url);
    }
    return report;
  }

  // The frames' pages come from the double through the forwarder, as in the launcher.
  test::ServiceWorld world_;
  const test::TempHome& home_ = world_.home;
  test::ConnectForwarder forwarder_{world_.svc.connect_to_entries()};
  test::VirtualDisplay xvfb_;
};

TEST_F(PageBridge, PolicyAndPermissionsHoldInTheWebView) {
  std::vector<std::string> others, sizes, dialogs;
  json r = run_probe(others, &sizes, &dialogs);
  // confirm() showed a native message box with the page's text, and pressing OK answered true.
  EXPECT_EQ(dialogs, std::vector<std::string>{"Продолжить?"});
  // Asked for 100 × 100 and 5000 × 5000, the window keeps within 800 × 400 .. 1920 × 1080.
  EXPECT_EQ(sizes, (std::vector<std::string>{"800 400", "1920 1080"}));
  ASSERT_TRUE(r.is_object());
  SCOPED_TRACE(r.dump());
  auto member = [](const json& object, const char* key) { return object.is_object() ? object.value(key, json()) : json(); };
  EXPECT_EQ(r["bridge"], "function");
  EXPECT_EQ(r["inline_ran"], false) << "an inline script ran";
  EXPECT_EQ(r["eval_ran"], false) << "eval ran";
  EXPECT_EQ(r["nonce_style"], "rgb(1, 2, 3)") << "the document's own style element was not applied";
  EXPECT_NE(r["late_style"], "rgb(4, 5, 6)") << "a style element without the nonce was applied";
  EXPECT_EQ(r["script_paste"], false) << "a script read the clipboard";
  EXPECT_EQ(r["version"], (json{{"ok", true}, {"value", std::string(kLauncherVersion)}}));
  EXPECT_EQ(member(r["show"], "ok"), true) << r["show"];
  EXPECT_EQ(r["set_size"], (json{{"ok", false}, {"value", "Command plugin:window|set_size not allowed by ACL"}}));
  EXPECT_EQ(r["unminimize"], (json{{"ok", false}, {"value", "Command plugin:window|unminimize not allowed by ACL"}}));
  EXPECT_EQ(r["unknown"], (json{{"ok", false}, {"value", "Command no_such_command not found"}}));
  EXPECT_EQ(r["file_url"], (json{{"ok", false}, {"value", "Not allowed to open url file:///etc/passwd"}}));
  EXPECT_EQ(r["event"], (json{{"n", 5}}));
  EXPECT_EQ(member(r["frame"], "bridge"), "undefined") << r["frame"];
  EXPECT_EQ(r["confirm"], true);
  EXPECT_EQ(r["location"], "tarvelin://localhost/index.html");
  EXPECT_EQ(r["location_after_clicks"], r["location"]);
  EXPECT_EQ(r["runs"], 1) << "the page was loaded again";
  // Frames sandboxed like the shop's followed their page's https link and posted its https
  // form; the cookie the first page set (a third party to this page) came with the post. The
  // page they landed on has no bridge, and its call on the channel and its attempt on the
  // window's top went nowhere.
  const auto shop = [](std::string_view path) { return "https://dl.tarvelin.test" + std::string(path); };
  EXPECT_EQ(member(r["frame_link"], "landed"), shop("/frame/landing.html")) << r["frame_link"];
  EXPECT_EQ(member(r["frame_link"], "bridge"), "undefined") << r["frame_link"];
  EXPECT_EQ(r["frame_form"], (json{{"landed", "posted"}, {"cookie", "tl_probe=kept"}, {"body", "a=1"}}));
  EXPECT_EQ(world_.svc.find(test::hosts::download, "/frame/posted", "POST").size(), 1u);
  EXPECT_EQ(world_.svc.count(test::hosts::download, "/frame/top"), 0u);
  EXPECT_EQ(r["frame_popup"], "popup-clicked");
  // The frame's "_blank" link and two links clicked in the page went to the default handler;
  // the plain link to another site and the frames' posted calls opened nothing.
  EXPECT_EQ(others, (std::vector<std::string>{"https://ready-popup.invalid/", shop("/frame/opened"),
                                              "https://ready.invalid/", "https://blank.invalid/",
                                              "https://ctrl.invalid/"}));
  // The framed pages came through the forwarder.
  bool tunnelled = false;
  for (const auto& a : forwarder_.answers()) tunnelled |= a.target == "dl.tarvelin.test:443" && a.status == 200;
  EXPECT_TRUE(tunnelled);
}

TEST_F(PageBridge, LocalStorageSurvivesARestart) {
  std::vector<std::string> others;
  json first = run_probe(others);
  json second = run_probe(others);
  ASSERT_TRUE(first.is_object() && second.is_object());
  EXPECT_EQ(first["previous"], nullptr);
  EXPECT_EQ(second["previous"], "kept");
}

}  // namespace
}  // namespace tarvelin
