// The tray icon and the window under a real tray host and a real window manager: the real
// launcher on a private session bus registers its item with the test's StatusNotifier host,
// whose D-Bus menu the test clicks the way a panel does, while openbox manages the window on
// the virtual display. Every step is judged by the X window's own state (mapped, WM_STATE,
// _NET_WM_STATE, the active window).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/build_version.hpp"
#include "support/auth_service.hpp"
#include "support/desktop_session.hpp"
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

  // The launcher knows the private bus; nothing else of the test's environment does.
  std::map<std::string, std::optional<std::string>> bus_env() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
  }

  // Starts the launcher and waits for its item on the host and its window on the screen.
  void start() {
    const std::size_t known = tray_->items().size();
    launcher_.reset();
    launcher_.emplace(world_, xvfb_.display(), bus_env());
    ASSERT_TRUE(wait_until([&] { return tray_->items().size() > known || launcher_->process().wait(0ms); }, 90s))
        << "no tray item\n" << launcher_->report();
    ASSERT_FALSE(launcher_->process().wait(0ms)) << launcher_->report();
    item_ = tray_->items().back();
    ASSERT_TRUE(wait_until([&] { return (window_ = x_.find(test::kLauncherTitle)) != 0 && state().normal(); }, 60s))
        << test::describe(state()) << launcher_->report();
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
    EXPECT_TRUE(wait_until([&] { return step.holds(state()); }, 30s)) << test::describe(state());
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

}  // namespace
}  // namespace tarvelin
