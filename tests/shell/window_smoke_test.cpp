// The real launcher under a virtual X display: the window shows the page, the page's first
// call is answered, and a second start hands over to the running one and ends with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core/build_version.hpp"
#include "shell/rendering.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/real_window.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/telemetry_receiver.hpp"
#include "support/temp_home.hpp"
#include "support/virtual_display.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::wait_until;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Runs a short command to its end and answers its standard output.
std::string run_tool(const std::vector<std::string>& argv, const std::string& display) {
  test::ChildProcess child({argv, {{"DISPLAY", display}}, std::nullopt});
  if (!child.wait(20s)) return "";
  return child.stdout_text();
}

class WindowSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"import", "identify", "convert"}) {
      if (test::find_program(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    if (!xvfb_.running()) GTEST_SKIP() << xvfb_.error();
    display_ = xvfb_.display();
    // The running version is the latest release, so the page's update-access notice stays shut
    // and the screen under it is what these tests look at.
    test::publish_release(world_.svc, std::string(kLauncherVersionTag), {});
  }

  test::ChildOptions launcher() const {
    return {{test::launcher_binary().string()}, test::launcher_env(world_, display_), home_.root()};
  }

  std::string log() const { return test::read_text(home_.data_home() / "Tarvelin" / "launcher.log"); }
  fs::path config_file() const { return home_.config_home() / "com.corvanta.tarvelin" / "config.json"; }

  // The launcher's services (the start-up report among them) are the loopback double's.
  test::ServiceWorld world_;
  const test::TempHome& home_ = world_.home;
  test::VirtualDisplay xvfb_;
  std::string display_;
};

TEST_F(WindowSmoke, TheSetupHookWritesThePrettyFileAndThePageLeavesItAlone) {
  fs::create_directories(home_.root() / "Desktop");
  test::TelemetryInbox inbox(world_.svc, world_.telemetry());
  test::ChildProcess launcher_process(launcher());
  auto saved = [&] { return has(test::read_text(config_file()), "\"shortcut_created\": true"); };
  ASSERT_TRUE(wait_until(saved, 60s)) << "config.json:\n" << test::read_text(config_file()) << "\nlog:\n" << log()
                                      << "\nstderr:\n" << launcher_process.stderr_text();
  ASSERT_TRUE(wait_until([&] { return has(log(), "first page call answered"); }, 60s)) << log();
  // The setup hook marked the shortcut; the page reads the settings but never rewrites them.
  // The file is the pretty form with two-space indents, one key a line.
  const std::string text = test::read_text(config_file());
  const std::string expected_head = "{\n  \"username\": \"\",\n  \"memory_mb\": ";
  EXPECT_EQ(text.rfind(expected_head, 0), 0u) << text;
  EXPECT_TRUE(has(text, ",\n  \"width\": 1280,\n  \"height\": 720,\n  \"game_dir\": null,\n")) << text;
  EXPECT_TRUE(has(text, "\n  \"shortcut_created\": true\n}")) << text;
  EXPECT_TRUE(has(log(), "[Shortcut] Ярлык создан: ")) << log();
  EXPECT_TRUE(has(test::read_text(home_.root() / "Desktop" / "Minecraft Tarvelin.url"), "[InternetShortcut]\r\n"));

  // The hook started the start-up report, which reaches the receiver after its wait.
  ASSERT_TRUE(inbox.wait_for(1, 15s)) << log();
  auto events = inbox.events();
  ASSERT_FALSE(events.empty()) << inbox.refusals().size() << " refused";
  EXPECT_TRUE(has(events.front(), "\"text\":\"e1|")) << events.front();
}

TEST_F(WindowSmoke, ShowsThePageAnswersItAndHandsOverASecondStart) {
  test::ChildProcess first(launcher());
  ASSERT_TRUE(wait_until([&] { return has(log(), "first page call answered"); }, 60s))
      << "log:\n" << log() << "\nstderr:\n" << first.stderr_text();
  EXPECT_FALSE(first.wait(0ms)) << first.stderr_text();
  EXPECT_TRUE(has(log(), " WARN Tarvelin: [Tray] Значок в трее не создан: ")) << log();

  // The page replaces the splash screen after its first answers: the screen is not blank (one
  // colour) and shows the sidebar's logo, whose green comes from the embedded picture; WebKit
  // asked the page scheme for the embedded typeface.
  const fs::path shot = test::test_bin_dir() / "window_smoke.png";
  std::string colours, green;
  auto look = [&] {
    run_tool({test::find_program("import"), "-window", "root", shot.string()}, display_);
    colours = run_tool({test::find_program("identify"), "-format", "%k", shot.string()}, display_);
    green = run_tool({test::find_program("convert"), shot.string(), "-fuzz", "10%", "-fill", "black", "+opaque", "#4ade80",
                      "-fill", "white", "-opaque", "#4ade80", "-format", "%[fx:round(mean*w*h)]", "info:"},
                     display_);
    // The logo is 26 px wide: its letter gives some dozens of green pixels, the splash none.
    return !colours.empty() && std::stoul(colours) > 16 && !green.empty() && std::stoul(green) > 40;
  };
  EXPECT_TRUE(wait_until(look, 120s)) << "screenshot " << shot << ": " << colours << " colours, " << green
                                     << " logo pixels";
  // The picture kept beside the test binary shows the settled page.
  test::XDriver x(display_);
  (void)x.shoot_settled({0, 0, 1280, 800}, 30s);
  look();
  EXPECT_TRUE(has(log(), "answered with /fonts/DiodrumCyrillic-Regular.ttf")) << log();
  EXPECT_TRUE(has(log(), "answered with /fonts/DiodrumCyrillic-Semibold.ttf")) << log();
  // Where OpenGL is only a software rasteriser (as under Xvfb without a graphics device), the
  // view paints without compositing.
  const bool software_only = shell::system_graphics_devices() == shell::GraphicsDevices::software_only;
  EXPECT_EQ(has(log(), "the web view draws without compositing"), software_only) << log();
  // There the software rasteriser draws on the asking thread: the UI process keeps no idle
  // rasteriser threads.
  if (software_only) {
    std::string names;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(first.pid()) / "task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      names += name + ' ';
    }
    EXPECT_EQ(names.find("llvmpipe"), std::string::npos) << names;
  }

  test::ChildProcess second(launcher());
  auto code = second.wait(30s);
  ASSERT_TRUE(code) << "the second start did not end";
  EXPECT_EQ(*code, 0) << second.stderr_text();
  EXPECT_TRUE(wait_until([&] { return has(log(), "second start handed over"); }, 10s)) << log();
  EXPECT_EQ(count(log(), "Tarvelin Launcher started"), 2u) << log();
  EXPECT_FALSE(first.wait(0ms)) << "the first launcher ended after the hand-over";
}

}  // namespace
}  // namespace tarvelin
