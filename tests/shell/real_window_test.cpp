// The page in the real window under a virtual display, driven by real X input: the sidebar's
// stored choices across a restart, a nickname typed and played to "in game" with the fake Java,
// the crash help copied to the X clipboard, a declined notice, the memory saved from the
// settings panel, and the news deck showing the double's cards.
//
// Places on the page are found on the screen: a button by its own colour, the rest from the
// layout at the window's default size (900 × 600), each checked by what the screen shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/build_version.hpp"
#include "support/auth_service.hpp"
#include "support/child_process.hpp"
#include "support/launch_build.hpp"
#include "support/paths.hpp"
#include "support/real_window.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/virtual_display.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Rect;
using test::Rgb;
using test::Screenshot;
using test::wait_until;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The product icon's green in the sidebar's logo, and the top of a news picture made of the
// icon under the tile's scrim.
constexpr Rgb kIconGreen{0x4a, 0xde, 0x80};
constexpr Rgb kNewsGreen{58, 166, 99};
// The play button's look while the game runs (its gradient's middle).
constexpr Rgb kLaunchedGreen{0x25, 0xbb, 0x5b};
// Buttons found by their own colour: the crash panel's Discord button, the notice's decline
// button and the settings panel's Save button (its 85 % green over the panel).
constexpr Rgb kDiscordIndigo{0x4f, 0x46, 0xe5};
constexpr Rgb kDeclineRed{0xdc, 0x26, 0x26};
constexpr Rgb kSaveGreen{32, 170, 84};
// The sidebar's own background, lighter than the main area's.
constexpr Rgb kSidebarColour{27, 29, 38};

// Places at the window's default size (900 × 600), from its top-left corner.
struct Place {
  int x, y;
};
constexpr Place kCollapse{151, 33};          // the sidebar header's collapse button
constexpr Place kNewsToggle{142, 86};        // the eye at the right end of the news item
constexpr Place kSettingsItem{70, 209};      // the settings item of the sidebar
constexpr Place kNickname{480, 465};         // the dock's nickname field
constexpr Place kLargestMemoryMark{672, 263}; // the settings panel's last memory mark ("12G")

// The news document of two square cards whose picture is the product icon.
std::string two_icon_cards() {
  std::string cards;
  for (const char* id : {"a", "b"}) {
    if (!cards.empty()) cards += ",";
    cards += std::string(R"({"id":")") + id + R"(","kind":"square","title":"Новость )" + id +
             R"(","text":"Текст","image":"/images/tarvelin_icon_128.png","link":"","date":"2026-08-02","tag":"Новое"})";
  }
  return R"({"version":6,"updated":"","updated_by":"","cards":[)" + cards + "]}";
}

// A build of 46 small files (the index must list enough to count as a build).
std::map<std::string, std::string> small_build() {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 46; ++i) files[(i % 3 ? "mods/m" : "config/c") + std::to_string(i) + (i % 3 ? ".jar" : ".toml")] = "file " + std::to_string(i);
  return files;
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.running()) GTEST_SKIP() << xvfb_.error();
    x_.emplace(xvfb_.display());
    if (!x_->error().empty()) GTEST_SKIP() << x_->error();
    // The running version is the latest release, so the update-access notice stays shut; the
    // auth service answers (open server, no ban).
    test::publish_release(world_.svc, std::string(kLauncherVersionTag), {});
    test::serve_auth(world_.svc);
  }

  // Starts the launcher and waits until its first call is answered and its window is shown.
  void start_process(const std::map<std::string, std::optional<std::string>>& extra_env = {}) {
    launcher_.reset();
    launcher_.emplace(world_, xvfb_.display(), extra_env);
    ASSERT_TRUE(launcher_->wait_for_log("first page call answered", 90s)) << launcher_->report();
    ASSERT_TRUE(wait_until([&] { return (frame_ = x_->window(test::kLauncherTitle)).has_value(); }, 30s));
  }

  // Starts the launcher and waits for the main screen: the sidebar's logo drawn in place of
  // the splash.
  void start(const std::map<std::string, std::optional<std::string>>& extra_env = {}) {
    start_process(extra_env);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return shot().count_near(kIconGreen, 26, logo()) > 40; }, 60s))
        << keep(shot(), "no_logo") << launcher_->report();
  }

  Screenshot shot() { return x_->shoot(*frame_); }
  // Types `name` into the dock's nickname field and waits until the field shows it. The click
  // is aimed once the dock has settled; a name the page never took would end in a wait for a
  // launch that Enter could not start.
  void type_nickname(const std::string& name) {
    const Rect field = dock().part(150, 0, 250, 60);
    const Screenshot before = x_->shoot_settled(dock(), 30s);
    ASSERT_FALSE(before.empty()) << keep(shot(), "dock_moving");
    click(at(kNickname));
    x_->type(name);
    ASSERT_TRUE(wait_until([&] { return shot().changed_share(before, field) > 0.02; }, 30s)) << keep(shot(), "no_name");
  }
  // The window above the dock (whose play button may pulse) once it has stopped changing;
  // empty when it never did within 30 s.
  Screenshot settled() { return x_->shoot_settled(above_dock(), 30s); }
  Place at(Place p) const { return {frame_->x + p.x, frame_->y + p.y}; }
  void click(Place p) { x_->click(p.x, p.y); }
  // A compact sidebar is 64 px wide and shows no labels: where the full one writes its item
  // labels (light text) lies the main area's dark background. The labels go at once while the
  // width narrows over a transition, so the strip right of 64 px (below the items, above the
  // avatars) must hold none of the sidebar's colour either: a starved web process can pause
  // the transition half-way, and a picture taken then is not the compact sidebar.
  bool compact(const Screenshot& s) const {
    return s.count_near({210, 212, 218}, 45, labels()) < 20 && s.count_near(kSidebarColour, 6, sidebar_strip()) < 20;
  }
  Rect labels() const { return frame_->part(50, 70, 110, 190); }
  Rect sidebar_strip() const { return frame_->part(70, 280, 90, 100); }
  // Window-relative places at the default size.
  Rect logo() const { return frame_->part(0, 0, 60, 60); }
  Rect main_area(int sidebar = 174) const { return frame_->part(sidebar, 0, frame_->width - sidebar, frame_->height - 150); }
  Rect above_dock() const { return frame_->part(0, 0, frame_->width, frame_->height - 150); }
  Rect dock() const { return frame_->part(174, frame_->height - 150, frame_->width - 174, 150); }

  // Keeps the picture beside the test binary (for a failure message) and answers its name.
  std::string keep(const Screenshot& picture, const std::string& name) {
    const fs::path file = test::test_bin_dir() / ("real_window_" + name + ".ppm");
    picture.save_ppm(file);
    return " (screen kept in " + file.string() + ")";
  }

  nlohmann::json config() const {
    return nlohmann::json::parse(test::read_text(launcher_->config_file()), nullptr, false);
  }

  test::ServiceWorld world_;
  test::VirtualDisplay xvfb_;
  std::optional<test::XDriver> x_;
  std::optional<test::RealLauncher> launcher_;
  std::optional<Rect> frame_;
};

// Issue 20: the two choices the sidebar keeps in the page's storage come back after the
// launcher was closed and started again.
TEST_F(RealWindow, SidebarAndNewsChoicesSurviveARestart) {
  world_.svc.on(test::hosts::download, "GET", "/news-v6.json", test::Reply::json(two_icon_cards()));
  start();
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kNewsGreen, 16, main_area()) > 4000; }, 60s))
      << keep(shot(), "no_news");
  const Screenshot first = settled();
  ASSERT_GT(first.count_near({210, 212, 218}, 45, labels()), 100u) << keep(first, "no_labels");
  click(at(kNewsToggle));
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kNewsGreen, 16, main_area()) < 100; }, 30s))
      << keep(shot(), "news_not_hidden");
  click(at(kCollapse));
  ASSERT_TRUE(wait_until([&] { return compact(shot()); }, 30s)) << keep(shot(), "not_compact");
  const Screenshot chosen = settled();
  ASSERT_FALSE(chosen.empty());

  ASSERT_EQ(launcher_->close(30s), 0) << launcher_->report();
  start();
  // The screen comes back as it was left: compact, without the news.
  ASSERT_TRUE(wait_until([&] { return shot().changed_share(chosen, above_dock()) < 0.02; }, 30s))
      << keep(shot(), "after_restart") << keep(chosen, "before_restart");
  EXPECT_TRUE(compact(shot()));
  EXPECT_GT(shot().changed_share(first, above_dock()), 0.05);
}

// Issue 21: a nickname typed into the dock and Enter start the whole launch against the
// double; the fake Java runs as the game and the button shows "in game" until it ends.
TEST_F(RealWindow, TypedNicknameAndEnterPlayUntilTheGameEnds) {
  const fs::path until = world_.home.root() / "game-may-end";
  test::publish_launch_build(world_, small_build());
  start({{"FAKE_JAVA_GAME_UNTIL", until.string()}});
  const Screenshot idle = shot();
  EXPECT_LT(idle.count_near(kLaunchedGreen, 30, dock()), 200u) << keep(idle, "idle_dock");
  type_nickname("Steve");
  ASSERT_FALSE(HasFatalFailure());
  x_->press("Return");
  ASSERT_TRUE(launcher_->wait_for_log("Minecraft запущен (PID ", 240s)) << launcher_->report();
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kLaunchedGreen, 30, dock()) > 2000; }, 60s))
      << keep(shot(), "not_in_game");
  EXPECT_EQ(config().value("username", ""), "Steve");

  test::write_text(until, "");
  ASSERT_TRUE(launcher_->wait_for_log("Игра завершилась (код 0", 60s)) << launcher_->report();
  EXPECT_TRUE(wait_until([&] { return shot().count_near(kLaunchedGreen, 30, dock()) < 200; }, 60s))
      << keep(shot(), "still_in_game");
}

// Issue 21: after a crash, the panel's copy button puts the diagnostics on the X clipboard
// (WebKit keeps its script clipboard access off; the page's write rides on the click).
TEST_F(RealWindow, CrashHelpReachesTheXClipboard) {
  if (test::find_program("xclip").empty()) GTEST_SKIP() << "xclip is not installed";
  const fs::path until = world_.home.root() / "game-may-end";
  test::publish_launch_build(world_, small_build());
  start({{"FAKE_JAVA_GAME_UNTIL", until.string()}, {"FAKE_JAVA_GAME_EXIT", "1"}});
  type_nickname("Steve");
  ASSERT_FALSE(HasFatalFailure());
  x_->press("Return");
  ASSERT_TRUE(launcher_->wait_for_log("Minecraft запущен (PID ", 240s)) << launcher_->report();
  test::write_text(until, "");
  ASSERT_TRUE(launcher_->wait_for_log("crashed=true", 60s)) << launcher_->report();

  // The panel's Discord button is the indigo one; the copy button sits above its right half.
  // The panel fades in: its place is read once it has settled.
  const std::optional<Rect> discord = x_->settled_bounds(kDiscordIndigo, 12, *frame_, 201, 30s);
  ASSERT_TRUE(discord.has_value()) << keep(shot(), "no_crash_panel");
  x_->click(discord->x + discord->width * 3 / 4, discord->y - 30);
  std::optional<std::string> copied;
  EXPECT_TRUE(wait_until([&] { return (copied = test::clipboard_text(xvfb_.display())) && has(*copied, "==="); }, 30s))
      << keep(shot(), "not_copied") << launcher_->report();
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->rfind("=== Tarvelin Diagnostics (launcher " + std::string(kLauncherVersionTag) + ") ===", 0), 0u)
      << copied->substr(0, 200);
}

// Issue 21: declining the rules and privacy terms at the first start ends the launcher with 0.
TEST_F(RealWindow, DecliningTheNoticeEndsWithZero) {
  world_.svc.on(test::hosts::download, "GET", "/GDPR.json",
                test::Reply::json(R"({"version":3,"enabled":true,"title":"Правила сервера",)"
                                  R"("rules":{"title":"Правила","subtitle":"","items":["Не читерить"]},)"
                                  R"("privacy":{"title":"Данные","paragraphs":["Мы храним ник."]},)"
                                  R"("support":{"text":"","url":""},"ui":{"accept_label":"","decline_label":""}})"));
  start_process();
  const std::optional<Rect> decline = x_->settled_bounds(kDeclineRed, 8, *frame_, 61, 60s);
  ASSERT_TRUE(decline.has_value()) << keep(shot(), "no_notice") << launcher_->report();
  x_->click(decline->x + decline->width / 2, decline->y + decline->height / 2);
  const auto code = launcher_->process().wait(30s);
  ASSERT_TRUE(code.has_value()) << keep(shot(), "still_running") << launcher_->report();
  EXPECT_EQ(*code, 0) << launcher_->report();
  EXPECT_FALSE(fs::exists(launcher_->config_file().parent_path() / ".notice_accepted"));
}

// Issue 22: the settings panel opened from the sidebar, the largest memory step picked and
// saved: config.json holds it.
TEST_F(RealWindow, MemoryPickedInTheSettingsIsSaved) {
  start();
  ASSERT_TRUE(wait_until([&] { return config().is_object(); }, 30s));
  ASSERT_NE(config().value("memory_mb", 0), 12288);
  click(at(kSettingsItem));
  // The mark is clicked once the panel has settled where it opens, the save button once the
  // panel has settled again after the pick.
  ASSERT_TRUE(x_->settled_bounds(kSaveGreen, 16, *frame_, 51, 30s)) << keep(shot(), "no_settings");
  ASSERT_FALSE(settled().empty()) << keep(shot(), "settings_moving");
  click(at(kLargestMemoryMark));
  ASSERT_FALSE(settled().empty());
  const std::optional<Rect> save = x_->settled_bounds(kSaveGreen, 16, *frame_, 51, 30s);
  ASSERT_TRUE(save.has_value()) << keep(shot(), "no_save");
  x_->click(save->x + save->width / 2, save->y + save->height / 2);
  EXPECT_TRUE(wait_until([&] { return config().value("memory_mb", 0) == 12288; }, 30s))
      << keep(shot(), "not_saved") << test::read_text(launcher_->config_file());
}

// Issue 22: the news deck shows the double's document: two square cards whose pictures are
// the product icon lie side by side in the main area.
TEST_F(RealWindow, NewsDeckShowsTheDoublesCards) {
  world_.svc.on(test::hosts::download, "GET", "/news-v6.json", test::Reply::json(two_icon_cards()));
  start();
  const Rect area = main_area();
  const Rect left = area.part(0, 0, area.width / 2, area.height), right = area.part(area.width / 2, 0, area.width / 2, area.height);
  EXPECT_TRUE(wait_until([&] {
    const Screenshot s = shot();
    return s.count_near(kNewsGreen, 16, left) > 2000 && s.count_near(kNewsGreen, 16, right) > 2000;
  }, 60s)) << keep(shot(), "no_news_cards");
  EXPECT_TRUE(world_.svc.wait_for(test::hosts::download, "/news-v6.json", 1, 1s));
}

}  // namespace
}  // namespace tarvelin
