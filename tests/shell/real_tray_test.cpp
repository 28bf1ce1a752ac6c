// The tray icon and the window under a real tray host and a real window manager: the real
// launcher on a private session bus registers its item with the test's StatusNotifier host,
// whose D-Bus menu the test clicks the way a panel does, while openbox manages the window on
// the virtual display. Every step is judged by the X window's own state (mapped, WM_STATE,
// _NET_WM_STATE, the active window). The shell port's window operations run on a probe page
// in the shell's window (this test binary started again), which reports the resize events it
// gets.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_version.hpp"
#include "main/app_context.hpp"
#include "main/assets.hpp"
#include "platform/opener.hpp"
#include "shell/gtk_port.hpp"
#include "shell/main_window.hpp"
#include "support/brotli_pack.hpp"
#include "support/auth_service.hpp"
#include "support/desktop_session.hpp"
#include "support/paths.hpp"
#include "support/real_window.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/virtual_display.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::wait_until;
using test::XWindowState;

constexpr const char* kOpen = "Открыть лаунчер";
constexpr const char* kHide = "Свернуть в трей";
constexpr const char* kQuit = "Выйти";
// The shell's line for the page's own request to show the window.
constexpr const char* kPageShowedTheWindow = "Tarvelin::shell: the page asked the window to show";

// ---- the window's operations with a probe page ----

constexpr const char* kProbeVariable = "TARVELIN_WINDOW_PROBE";

constexpr std::string_view kProbeDocument = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>probe</title><script src="./probe.js"></script></head>
<body></body></html>
)HTML";

// Every resize event the page gets is reported through the opener, with whether the browser
// sent it (a real size change) or a script did.
constexpr std::string_view kProbeScript = R"JS(
(function () {
  var b = window.__TARVELIN__;
  var n = 0;
  window.addEventListener("resize", function (e) {
    n += 1;
    b.invoke("plugin:opener|open_url", { url: "https://resize.invalid/" + (e.isTrusted ? "browser" : "script") + "/" + n });
  });
  // Drags that reach the page are reported once per kind.
  var seen = {};
  ["dragenter", "dragover", "drop"].forEach(function (kind) {
    window.addEventListener(kind, function () {
      if (seen[kind]) return;
      seen[kind] = true;
      b.invoke("plugin:opener|open_url", { url: "https://drag.invalid/" + kind });
    }, true);
  });
  b.invoke("plugin:opener|open_url", { url: "https://ready.invalid/" });
})();
)JS";

const assets::AssetTable& probe_table() {
  static const std::vector<std::string> packed = {test::brotli_pack(kProbeDocument), test::brotli_pack(kProbeScript)};
  static const assets::AssetEntry entries[] = {{"/index.html", packed[0]}, {"/probe.js", packed[1]}};
  static const assets::AssetTable table{entries, {}};
  return table;
}

// Runs only as the child of the window-operations test: shows the probe page in the shell's
// window and, each time the test writes "<n> <operation>" into the step file, runs the
// operation through the shell's port (the way the launcher's own code asks for it) and prints
// "STEP <n>"; every address the page opened is printed as "OPENED <address>".
TEST(RealTrayProbe, DISABLED_RunsTheWindowOperations) {
  const char* folder = std::getenv(kProbeVariable);
  if (!folder) GTEST_SKIP() << "runs only as the child of RealTray tests";
  static platform::ScopedOpenerRecorder opener;
  static const std::string step_file = std::string(folder) + "/step";
  int argc = 0;
  ASSERT_TRUE(gtk_init_check(&argc, nullptr));
  auto context = build_app_context();
  ASSERT_TRUE(context) << context.error();
  context->assets = &probe_table();
  static AppContext kept = std::move(*context);
  static shell::MainWindow window(kept, std::string(folder) + "/profile");
  window.open();
  static shell::GtkShellPort port(window, std::string(folder) + "/tray", shell::TrayActions{});
  g_timeout_add(
      50,
      [](gpointer) -> gboolean {
        static std::size_t printed = 0;
        const auto calls = opener.calls();
        for (; printed < calls.size(); ++printed) std::printf("OPENED %s\n", calls[printed].c_str());
        static int done = 0;
        std::istringstream step(test::read_text(step_file));
        int n = 0;
        std::string operation;
        if (step >> n >> operation && n > done) {
          done = n;
          if (operation == "minimize") port.minimize_main_window();
          else if (operation == "show") port.show_main_window();
          else if (operation == "maximize") port.maximize_main_window();
          else if (operation == "hide") window.hide_main();
          else if (operation == "zoom") std::printf("ZOOM %.2f\n", webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window.window())))));
          else if (operation == "where") std::printf("URI %s\n", webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window.window())))));
          else if (operation == "quit") std::_Exit(0);  // the web view is not torn down in tests
          std::printf("STEP %d\n", n);
        }
        std::fflush(stdout);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  g_timeout_add_seconds(
      240, [](gpointer) -> gboolean { std::_Exit(3); }, nullptr);
  gtk_main();
}

class RealTray : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* part : {&xvfb_.error(), &wm_->error(), &bus_->error()}) {
      if (!part->empty()) GTEST_SKIP() << *part;
    }
    if (!tray_->error().empty()) FAIL() << tray_->error();
    ASSERT_TRUE(x_.connected());
    test::publish_release(world_.svc, std::string(kLauncherVersionTag), {});
    test::serve_auth(world_.svc);
  }

  // The launcher knows the private bus; nothing else of the test's environment does. The bus
  // has no accessibility service of a desktop session: GTK's accessibility bridge would have
  // the bus start Debian's at-spi launcher and wait for it at start-up (up to its 25 s reply
  // limit on a loaded machine), which is not what these tests look at.
  std::map<std::string, std::optional<std::string>> bus_env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}, {"NO_AT_BRIDGE", "1"}};
  }

  // Starts the launcher and waits for its item on the host and its window on the screen.
  void start() {
    const std::size_t known = tray_->items().size();
    launcher_.reset();
    launcher_.emplace(world_, xvfb_.display(), bus_env());
    ASSERT_TRUE(wait_until([&] { return tray_->items().size() > known || launcher_->process().wait(0ms); }, 90s))
        << "no tray item\n" << launcher_->report();
    ASSERT_FALSE(launcher_->process().wait(0ms)) << "ended with " << *launcher_->process().wait(0ms)
                                                  << launcher_->report();
    item_ = tray_->items().back();
    ASSERT_TRUE(wait_until([&] { return (window_ = x_.find(test::kLauncherTitle)) != 0 && state().normal(); }, 60s))
        << test::describe(state()) << launcher_->report();
    // The page shows the window once its main screen is mounted: a step taken before that
    // would have its hidden window shown again by the page.
    ASSERT_TRUE(launcher_->wait_for_log(kPageShowedTheWindow, 90s)) << launcher_->report();
  }

  XWindowState state() { return x_.state(window_); }

  // Clicks the menu entry labelled `label` through the item's D-Bus menu.
  void click(const std::string& label) {
    auto entry = tray_->entry(item_, label, 30s);
    ASSERT_TRUE(entry) << "no menu entry " << label;
    ASSERT_TRUE(tray_->click(item_, entry->id)) << label;
  }

  test::VirtualDisplay xvfb_;
  // Started after the display and ended before it; the bus outlives every launcher.
  std::optional<test::WindowManager> wm_{std::in_place, xvfb_.display()};
  std::optional<test::SessionBus> bus_{std::in_place};
  std::optional<test::TrayHost> tray_{std::in_place, bus_->address()};
  test::XWindows x_{xvfb_.display()};
  test::ServiceWorld world_;
  std::optional<test::RealLauncher> launcher_;
  std::string item_;
  unsigned long window_ = 0;
};

TEST_F(RealTray, MenuSecondStartAndStartMaximizedDriveTheWindow) {
  // The live document asks for a maximised start: it counts from the next start, once cached.
  ordered_json live = {{"revision", 3},
                       {"settings", {{"backdrop_interval", 30}}},
                       {"launch", {{"start_maximized", true}}}};
  world_.svc.serve_signed(test::hosts::download, "/live.json", live.dump(), world_.keys.content());
  start();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(state().maximized) << "nothing asked for a maximised window yet";

  // The menu as the panel shows it.
  std::vector<std::string> shown;
  ASSERT_TRUE(wait_until(
      [&] {
        shown.clear();
        for (const auto& e : tray_->menu(item_).value_or(std::vector<test::TrayMenuEntry>{})) {
          if (e.visible) shown.push_back(e.type == "separator" ? "—" : e.label);
        }
        return shown.size() == 4;
      },
      30s));
  EXPECT_EQ(shown, (std::vector<std::string>{kOpen, kHide, "—", kQuit}));

  const auto hidden = [](const XWindowState& s) { return s.withdrawn(); };
  const auto in_front = [](const XWindowState& s) { return s.normal() && s.active; };
  std::optional<int> second_exit;
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool(const XWindowState&)> holds;
  };
  const std::vector<Step> steps = {
      {"hide to the tray", [&] { click(kHide); }, hidden},
      {"a second start while hidden",
       [&] {
         test::RealLauncher second(world_, xvfb_.display(), bus_env());
         second_exit = second.process().wait(60s);
       },
       in_front},
      {"the window manager iconifies it", [&] { x_.iconify(window_); }, [](const XWindowState& s) { return s.iconic(); }},
      {"open from the tray while iconic", [&] { click(kOpen); }, in_front},
      {"hide to the tray again", [&] { click(kHide); }, hidden},
      {"open from the tray while hidden", [&] { click(kOpen); }, in_front},
      {"open from the tray while shown", [&] { click(kOpen); }, in_front},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(wait_until([&] { return step.holds(state()); }, 30s)) << test::describe(state()) << launcher_->report();
  }
  EXPECT_EQ(second_exit, 0) << "the second start hands over and ends";
  EXPECT_NE(launcher_->log().find("second start handed over"), std::string::npos);

  // "Выйти" ends the launcher; the live document has been cached by then.
  const fs::path cached = launcher_->config_file().parent_path() / "live_signed.json";
  ASSERT_TRUE(wait_until([&] { return fs::exists(cached); }, 60s)) << launcher_->report();
  click(kQuit);
  EXPECT_EQ(launcher_->process().wait(60s), 0) << launcher_->report();
  EXPECT_FALSE(x_.state(window_).exists) << "the window went with the process";

  // The next start applies the cached setting: the window comes up maximised, and its own
  // tray item quits it too.
  launcher_.reset();
  const std::size_t known = tray_->items().size();
  launcher_.emplace(world_, xvfb_.display(), bus_env());
  ASSERT_TRUE(wait_until([&] { return tray_->items().size() > known; }, 90s)) << launcher_->report();
  item_ = tray_->items().back();
  ASSERT_TRUE(wait_until([&] { return (window_ = x_.find(test::kLauncherTitle)) != 0 && state().maximized; }, 60s))
      << test::describe(state()) << launcher_->report();
  EXPECT_TRUE(state().normal()) << test::describe(state());
  click(kQuit);
  EXPECT_EQ(launcher_->process().wait(60s), 0) << launcher_->report();
}

TEST_F(RealTray, WindowOperationsReachTheManagedWindowAndThePage) {
  const fs::path folder = world_.home.root() / "probe";
  fs::create_directories(folder);
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  test::ChildOptions options;
  options.argv = {self, "--gtest_filter=RealTrayProbe.DISABLED_RunsTheWindowOperations",
                  "--gtest_also_run_disabled_tests"};
  options.env = {{kProbeVariable, folder.string()},
                 {"HOME", world_.home.root().string()},
                 {"XDG_DATA_HOME", world_.home.data_home().string()},
                 {"XDG_CONFIG_HOME", world_.home.config_home().string()},
                 {"XDG_CACHE_HOME", (world_.home.root() / ".cache").string()},
                 {"DISPLAY", xvfb_.display()},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"GDK_BACKEND", "x11"},
                 {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
  if (geteuid() == 0) options.env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  test::ChildProcess child(options);
  const auto printed = [&](const std::string& line) {
    return child.stdout_text().find(line + "\n") != std::string::npos;
  };
  const auto script_resizes = [&] {
    std::size_t count = 0;
    std::istringstream lines(child.stdout_text());
    for (std::string line; std::getline(lines, line);) count += line.starts_with("OPENED https://resize.invalid/script/");
    return count;
  };
  ASSERT_TRUE(wait_until([&] { return printed("OPENED https://ready.invalid/") || child.wait(0ms); }, 120s))
      << child.stdout_text() << child.stderr_text();
  ASSERT_TRUE(wait_until([&] { return (window_ = x_.find(test::kLauncherTitle)) != 0 && state().normal(); }, 60s))
      << test::describe(state());

  const auto in_front = [](const XWindowState& s) { return s.normal() && s.active; };
  struct Step {
    const char* operation;
    std::function<bool(const XWindowState&)> holds;
    bool page_told;  // the page gets a resize event of the shell's own
  };
  const std::vector<Step> steps = {
      {"minimize", [](const XWindowState& s) { return s.iconic(); }, false},
      {"show", in_front, true},  // unminimised, shown, focused
      {"hide", [](const XWindowState& s) { return s.withdrawn(); }, false},
      {"show", in_front, true},  // shown again from the tray's hidden state
      {"show", in_front, true},  // already in front: the page is told all the same
      {"maximize", [](const XWindowState& s) { return s.normal() && s.maximized; }, false},
  };
  int number = 0;
  const auto ask = [&](const std::string& operation) {
    test::write_text(folder / "step.next", std::to_string(++number) + " " + operation);
    fs::rename(folder / "step.next", folder / "step");
  };
  const auto run = [&](const std::string& operation) {
    ask(operation);
    return wait_until([&] { return printed("STEP " + std::to_string(number)); }, 30s);
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(number + 1) + " " + step.operation);
    const std::size_t told_before = script_resizes();
    ASSERT_TRUE(run(step.operation)) << child.stderr_text();
    EXPECT_TRUE(wait_until([&] { return step.holds(state()); }, 30s)) << test::describe(state());
    if (step.page_told) {
      EXPECT_TRUE(wait_until([&] { return script_resizes() > told_before; }, 30s)) << child.stdout_text();
    } else {
      EXPECT_EQ(script_resizes(), told_before) << child.stdout_text();
    }
  }

  // A file dropped from a file manager is the shell's: the drop is taken and finished, the page
  // sees no drag of it, and the window keeps the page's document (the page, still the same,
  // hears the next resize event; it never loaded again).
  const fs::path dropped = folder / "dropped.txt";
  test::write_text(dropped, "a dropped file");
  test::ChildProcess drop({{(test::test_bin_dir() / "x_drop_file").string(), std::to_string(window_),
                            "file://" + dropped.string() + "\r\n"},
                           {{"DISPLAY", xvfb_.display()}},
                           std::nullopt});
  EXPECT_EQ(drop.wait(30s), 0) << drop.stdout_text() << drop.stderr_text();
  EXPECT_NE(drop.stdout_text().find("finished 1"), std::string::npos) << drop.stdout_text();
  const std::size_t told_before = script_resizes();
  ASSERT_TRUE(run("show"));
  EXPECT_TRUE(wait_until([&] { return script_resizes() > told_before; }, 30s)) << child.stdout_text();
  // The zoom keys and Control with the wheel leave the page at its size: the web view has no
  // zoom keys of its own (a zoom would change the page's width and send it a resize).
  const auto browser_resizes = [&] {
    const std::string text = child.stdout_text();
    std::size_t count = 0;
    for (auto at = text.find("resize.invalid/browser/"); at != std::string::npos; at = text.find("resize.invalid/browser/", at + 1)) ++count;
    return count;
  };
  const std::size_t resized_before = browser_resizes();
  x_.with_control(window_, {"equal", "plus", "minus", "KP_Add", "KP_Subtract", "0"}, 3);
  const std::size_t told_after_keys = script_resizes();
  ASSERT_TRUE(run("show"));
  EXPECT_TRUE(wait_until([&] { return script_resizes() > told_after_keys; }, 30s)) << child.stdout_text();
  ASSERT_TRUE(run("zoom"));
  EXPECT_TRUE(printed("ZOOM 1.00")) << child.stdout_text();
  EXPECT_EQ(browser_resizes(), resized_before) << child.stdout_text();

  ASSERT_TRUE(run("where"));
  EXPECT_TRUE(printed("URI tarvelin://localhost/index.html")) << child.stdout_text();
  const std::string out = child.stdout_text();
  EXPECT_EQ(out.find("OPENED https://drag.invalid/"), std::string::npos) << out;
  EXPECT_EQ(out.find("OPENED https://ready.invalid/"), out.rfind("OPENED https://ready.invalid/")) << out;

  ask("quit");
  EXPECT_EQ(child.wait(30s), 0) << child.stderr_text();
}

}  // namespace
}  // namespace tarvelin
