// The whole page in the real window, walked through as a player does with real X input: the
// main screen with the double's news, the top player's chip with a real head and a
// backdrop, a nickname typed and played to "in game" with the fake Java, the crash panel, the
// settings, the verify overlay, an announcement at the next start, the changelog and the
// framed shop, whose form keeps its session cookie. What the page fetches itself reaches the
// double through the loopback CONNECT forwarder.
//
// The splash screen is not among them: it lasts only until the page script runs, and here the
// pictures of the window went from black straight to the page's first render.
//
// Each state is checked on a screenshot by regions: content of its own (a colour only that
// state draws, or a region that changed), never a golden image. Places come from the layout at
// the window's default size (900 × 600).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/build_settings.hpp"
#include "core/build_version.hpp"
#include "support/auth_service.hpp"
#include "support/child_process.hpp"
#include "support/connect_forwarder.hpp"
#include "support/launch_build.hpp"
#include "support/paths.hpp"
#include "support/real_window.hpp"
#include "support/release_publisher.hpp"
#include "support/settings_file.hpp"
#include "support/solid_png.hpp"
#include "support/virtual_display.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::Rect;
using test::Rgb;
using test::Screenshot;
using test::wait_until;

// Colours the double's pictures and pages carry, and the page's own that mark a state.
constexpr Rgb kIconGreen{0x4a, 0xde, 0x80};      // the product icon (the sidebar's logo)
constexpr Rgb kNewsGreen{58, 166, 99};           // the product icon in a news card, under its shade
constexpr Rgb kBackdropBlue{38, 75, 199};        // the double's backdrop, blurred and shaded
constexpr Rgb kHeadMagenta{0xff, 0x00, 0xff};    // the top player's head from the avatar service
constexpr Rgb kLaunchedGreen{0x25, 0xbb, 0x5b};  // the play button while the game runs
constexpr Rgb kDiscordIndigo{0x4f, 0x46, 0xe5};  // the crash panel's Discord button
constexpr Rgb kShopTeal{0x22, 0xaa, 0x66};       // the framed shop's page
constexpr Rgb kPaidYellow{0xff, 0xd4, 0x00};     // the shop's answer to a post with its session
constexpr Rgb kUnpaidRed{0xff, 0x30, 0x30};      // the same answer without the session
constexpr Rgb kCriticalRed{0xdc, 0x26, 0x26};    // a critical announcement's button
constexpr Rgb kSaveGreen{32, 170, 84};           // the settings panel's save button
constexpr Rgb kResetRed{0xf8, 0x71, 0x71};       // the settings panel's reset button text
constexpr Rgb kCoverGreen{10, 47, 26};           // the failure cover's green-tinted button
constexpr Rgb kReportOkSky{17, 41, 56};          // the maintenance report's "Понятно", sky over the card

const std::string kShop = "https://dl.tarvelin.test/shop/index.html";

test::Reply png(const Rgb& c, int size = 64) {
  test::Reply reply;
  reply.headers = {{"Content-Type", "image/png"}};
  reply.body = test::solid_png(size, size, c.r, c.g, c.b);
  return reply;
}

std::string hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

struct Place {
  int x, y;
};

// The band of rows of `strip` in which nearly every pixel lies near `colour`, from the first
// such row to the last: a wide button filled with one colour, found apart from the text and
// the glows of the same tint around it.
std::optional<Rect> band_of(const Screenshot& s, Rgb colour, int tolerance, Rect strip) {
  std::optional<int> first, last;
  for (int y = strip.y; y < strip.y + strip.height; ++y) {
    if (s.count_near(colour, tolerance, {strip.x, y, strip.width, 1}) * 10 < static_cast<std::size_t>(strip.width) * 9) continue;
    if (!first) first = y;
    last = y;
  }
  if (!first) return std::nullopt;
  return Rect{strip.x, *first, strip.width, *last - *first + 1};
}

// Window-relative places at the default size.
constexpr Place kNickname{470, 465};      // the dock's nickname field
constexpr Place kShopItem{80, 127};       // the sidebar's items
constexpr Place kSettingsItem{80, 209};
constexpr Place kChangelogItem{80, 250};
constexpr Place kSettingsCancel{539, 546};  // the settings panel's "Отмена"

class PageTour : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_.running()) GTEST_SKIP() << xvfb_.error();
    x_.emplace(xvfb_.display());
    if (!x_->error().empty()) GTEST_SKIP() << x_->error();
    world_.write_settings([&](ordered_json& s) { test::route_web_view(s, world_.svc, forwarder_); });
    test::publish_release(world_.svc, std::string(kLauncherVersionTag), {});
    test::serve_auth(world_.svc);
  }

  void publish_live(const ordered_json& doc) {
    world_.svc.serve_signed(test::hosts::download, "/live.json", doc.dump(), world_.keys.content());
  }

  // Starts the launcher and waits for its window.
  void start(const std::map<std::string, std::optional<std::string>>& extra_env = {}) {
    launcher_.reset();
    launcher_.emplace(world_, xvfb_.display(), extra_env);
    ASSERT_TRUE(wait_until([&] { return (frame_ = x_->window(test::kLauncherTitle)).has_value(); }, 90s))
        << launcher_->report();
  }

  Screenshot shot() { return x_->shoot(*frame_); }
  Place at(Place p) const { return {frame_->x + p.x, frame_->y + p.y}; }
  void click(Place p) {
    const Place s = at(p);
    x_->click(s.x, s.y);
  }
  Rect sidebar() const { return frame_->part(0, 0, 174, frame_->height); }
  Rect logo() const { return frame_->part(0, 0, 60, 60); }
  Rect main_area() const { return frame_->part(174, 0, frame_->width - 174, frame_->height - 150); }
  Rect dock() const { return frame_->part(174, frame_->height - 150, frame_->width - 174, 150); }

  std::string keep(const Screenshot& picture, const std::string& name) {
    const fs::path file = test::test_bin_dir() / ("page_tour_" + name + ".ppm");
    picture.save_ppm(file);
    return " (screen kept in " + file.string() + ")";
  }

  test::ServiceWorld world_;
  // The double's hosts, and one host whose connections are refused.
  test::ConnectForwarder forwarder_{[&] {
    auto table = world_.svc.connect_to_entries();
    table.push_back("shop-refused.tarvelin.test:443:127.0.0.1:" + std::to_string(world_.svc.refused_port()));
    return table;
  }()};
  test::VirtualDisplay xvfb_;
  std::optional<test::XDriver> x_;
  std::optional<test::RealLauncher> launcher_;
  std::optional<Rect> frame_;
};


// The changelog's path on the raw-content host, from the repository setting.
std::string changelog_path() {
  return "/" + build_settings().github_owner + "/" + build_settings().github_repo + "/main/changelog.json";
}

// The double's content for the tour: two news cards, the top document, the winner's head, a
// backdrop, the changelog on the raw-content host and the shop, whose page sets a session
// cookie and whose form's answer is yellow with that cookie and red without it.
void serve_content(test::ServiceWorld& world) {
  auto& svc = world.svc;
  const std::string card =
      R"({"id":"%","kind":"square","title":"Новость %","text":"Текст","image":"/images/tarvelin_icon_128.png","link":"","date":"2026-08-02","tag":"Новое"})";
  auto named = [&](const std::string& id) {
    std::string c = card;
    for (auto at = c.find('%'); at != std::string::npos; at = c.find('%')) c.replace(at, 1, id);
    return c;
  };
  svc.on(test::hosts::download, "GET", "/news-v6.json",
         test::Reply::json(R"({"version":6,"updated":"","updated_by":"","cards":[)" + named("a") + "," + named("b") + "]}"));
  svc.on(test::hosts::download, "GET", "/stats/top.json",
         test::Reply::json(R"({"yesterday":{"day":"2026-08-02","time_top":[{"name":"Topper","seconds":90061},)"
                           R"({"name":"Runner","seconds":3540}]},"time":{"all":[{"name":"Topper","seconds":99999}]}})"));
  for (const char* size : {"40", "112"}) {
    svc.on(test::hosts::avatars, "GET", std::string("/helm/Topper/") + size + ".png", png(kHeadMagenta));
  }
  svc.on(test::hosts::download, "GET", "/backdrops/one.png", png(Rgb{0x30, 0x60, 0xff}, 256));
  svc.on(test::hosts::github_raw, "GET", changelog_path(),
         test::Reply::json(R"({"versions":[{"version":"7.0.0","date":"2026-08-02","title":"Большое обновление",)"
                           R"("changes":["Магазин в окне","Топ игроков"]}]})")
             .with_header("Access-Control-Allow-Origin", "*"));
  svc.on(test::hosts::download, "GET", "/shop/index.html",
         test::Reply::html("<!doctype html><body style=\"margin:0;background:" + hex(kShopTeal) + "\">"
                           "<form method=\"post\" action=\"/shop/buy\" style=\"margin:0\"><button name=\"item\" value=\"gem\" "
                           "style=\"width:100vw;height:100vh;border:0;background:" + hex(kShopTeal) + "\">Купить</button></form></body>")
             .with_header("Set-Cookie", "shop_session=s1; Path=/; Secure; SameSite=None"));
  svc.on(test::hosts::download, "POST", "/shop/buy", [](const test::RecordedRequest& request) {
    const bool session = request.header("Cookie").value_or("") == "shop_session=s1";
    return test::Reply::html("<!doctype html><body style=\"margin:0;background:" + hex(session ? kPaidYellow : kUnpaidRed) +
                             "\">" + (session ? "paid" : "no session") + "</body>");
  });
}

ordered_json tour_live() {
  // A live document must carry settings, mirrors or texts to count.
  return {{"revision", 7},
          {"settings", {{"backdrop_interval", 30}}},
          {"features", {{"shop_mode", "embed"}, {"top_chip", {{"streamer_style", false}}}}},
          {"links", {{"shop", kShop}}},
          {"backdrops", ordered_json::array({{{"name", "one"}, {"image", "https://dl.tarvelin.test/backdrops/one.png"}}})}};
}

TEST_F(PageTour, EveryStateOfThePageInTheRealWindow) {
  const fs::path until = world_.home.root() / "game-may-end";
  serve_content(world_);
  publish_live(tour_live());
  // A build large enough to count as one (an index of fewer than 50 files is refused).
  std::map<std::string, std::string> files;
  for (int i = 0; i < 46; ++i) files[(i % 3 ? "mods/m" : "config/c") + std::to_string(i) + (i % 3 ? ".jar" : ".toml")] = "file " + std::to_string(i);
  test::publish_launch_build(world_, files);
  start({{"FAKE_JAVA_GAME_UNTIL", until.string()}, {"FAKE_JAVA_GAME_EXIT", "1"}});
  ASSERT_FALSE(HasFatalFailure());

  // The main screen: the double's two news cards side by side over its backdrop, and in the
  // sidebar the top player's chip with the head the avatar service drew.
  const Rect area = main_area();
  const Rect left = area.part(0, 0, area.width / 2, area.height), right = area.part(area.width / 2, 0, area.width / 2, area.height);
  ASSERT_TRUE(wait_until([&] {
    const Screenshot s = shot();
    return s.count_near(kNewsGreen, 20, left) > 2000 && s.count_near(kNewsGreen, 20, right) > 2000 &&
           s.count_near(kHeadMagenta, 30, sidebar()) > 200 && s.count_near(kBackdropBlue, 30, area) > 5000;
  }, 60s)) << keep(shot(), "main") << launcher_->report();
  keep(shot(), "1_main");
  EXPECT_GE(world_.svc.count(test::hosts::avatars, "/helm/Topper/40.png"), 1u);
  EXPECT_GE(world_.svc.count(test::hosts::download, "/backdrops/one.png"), 1u);

  // A nickname typed into the dock shows there; Enter plays, and the button shows "in game".
  const Screenshot before_name = x_->shoot_settled(dock(), 30s);
  ASSERT_FALSE(before_name.empty()) << keep(shot(), "dock_moving");
  click(kNickname);
  x_->type("Steve");
  ASSERT_TRUE(wait_until([&] { return shot().changed_share(before_name, dock().part(150, 0, 250, 60)) > 0.02; }, 30s))
      << keep(shot(), "no_name");
  keep(shot(), "2_nickname");
  x_->press("Return");
  ASSERT_TRUE(launcher_->wait_for_log("Minecraft запущен (PID ", 240s)) << launcher_->report();
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kLaunchedGreen, 30, dock()) > 2000; }, 60s))
      << keep(shot(), "not_in_game");
  keep(shot(), "3_in_game");

  // The game crashes: the crash panel with its Discord button.
  test::write_text(until, "");
  ASSERT_TRUE(launcher_->wait_for_log("crashed=true", 60s)) << launcher_->report();
  // The panel fades in and grows to its size: "Закрыть" is aimed from a picture taken once it
  // has settled, or the quarter point of a button still growing lands on the copy button.
  const std::optional<Rect> discord = x_->settled_bounds(kDiscordIndigo, 12, *frame_, 201, 30s);
  ASSERT_TRUE(discord.has_value()) << keep(shot(), "no_crash_panel");
  keep(shot(), "4_crash");
  x_->click(discord->x + discord->width / 4, discord->y - 30);  // "Закрыть", above the Discord button's left half
  ASSERT_TRUE(wait_until([&] { return !shot().bounds_of(kDiscordIndigo, 12, *frame_); }, 30s)) << keep(shot(), "crash_stays");

  // The settings panel, scrolled to its maintenance buttons; the verify overlay ends with its
  // report.
  click(kSettingsItem);
  // The wheel turns over the panel once it has opened; the overlay is told from the panel by
  // a picture of the panel at rest.
  const std::optional<Rect> save = x_->settled_bounds(kSaveGreen, 16, *frame_, 51, 30s);
  ASSERT_TRUE(save.has_value()) << keep(shot(), "no_settings");
  const Screenshot panel = x_->shoot_settled(*frame_, 30s);
  ASSERT_FALSE(panel.empty()) << keep(shot(), "settings_moving");
  keep(panel, "5_settings");
  for (int i = 0; i < 20; ++i) x_->click(frame_->x + 450, frame_->y + 300, 5);
  // The buttons are found in a picture taken once the scrolling has ended: on a busy machine the
  // panel may still be scrolling when they come into view, and a click aimed from that picture
  // would land below them.
  std::optional<Rect> reset;
  ASSERT_TRUE(wait_until([&] {
    const Screenshot still = x_->shoot_settled(*frame_, 5s);
    return !still.empty() && (reset = still.bounds_of(kResetRed, 12, frame_->part(190, 60, 520, 450))) && reset->width > 60;
  }, 30s)) << keep(shot(), "no_maintenance");
  const Screenshot scrolled = x_->shoot_settled(*frame_, 30s);
  ASSERT_FALSE(scrolled.empty()) << keep(shot(), "settings_moving");
  // The verify button is the reset button's left neighbour in a grid of two equal columns.
  x_->click(reset->x + reset->width / 2 - 238, reset->y + reset->height / 2);
  ASSERT_TRUE(wait_until([&] { return shot().changed_share(panel, *frame_) > 0.3; }, 30s)) << keep(shot(), "no_overlay");
  // The overlay ends with its report, closed by its own wide button; the panel is back as it
  // was, and its "Отмена" closes it onto the main screen.
  const Rect middle = frame_->part(frame_->width / 2 - 50, 0, 100, frame_->height);
  std::optional<Rect> understood;
  ASSERT_TRUE(wait_until([&] {
    const Screenshot still = x_->shoot_settled(*frame_, 5s);
    return !still.empty() && (understood = band_of(still, kReportOkSky, 3, middle)) && understood->height >= 20;
  }, 120s)) << keep(shot(), "no_report");
  keep(shot(), "6_verify");
  x_->click(frame_->x + frame_->width / 2, understood->y + understood->height / 2);
  ASSERT_TRUE(wait_until([&] { return shot().changed_share(scrolled, *frame_) < 0.05; }, 30s))
      << keep(shot(), "report_stays") << keep(scrolled, "6_scrolled");
  click(kSettingsCancel);
  // Closed: the save button's place holds none of its green (the news pictures' shaded green
  // comes near it, so the whole window is not searched), and the news are back.
  ASSERT_TRUE(wait_until([&] {
    const Rect now = main_area();
    const Screenshot s = shot();
    return s.count_near(kSaveGreen, 16, *save) * 10 < static_cast<std::size_t>(save->width) * save->height &&
           s.count_near(kNewsGreen, 20, now.part(0, 0, now.width / 2, now.height)) > 2000;
  }, 30s)) << keep(shot(), "settings_stay");

  // At the next start the live document carries a critical announcement: it shows over the
  // main screen until its button is pressed.
  ASSERT_EQ(launcher_->close(30s), 0) << launcher_->report();
  ordered_json live = tour_live();
  live["revision"] = 8;
  live["announcements"] = ordered_json::array(
      {{{"id", "tour"}, {"level", "critical"}, {"title", "Важно"}, {"text", "Сервер перезапустится в 22:00"}}});
  publish_live(live);
  start();
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<Rect> dismiss = x_->settled_bounds(kCriticalRed, 8, *frame_, 51, 60s);
  ASSERT_TRUE(dismiss.has_value()) << keep(shot(), "no_announcement") << launcher_->report();
  keep(shot(), "7_announcement");
  x_->click(dismiss->x + dismiss->width / 2, dismiss->y + dismiss->height / 2);
  ASSERT_TRUE(wait_until([&] { return !shot().bounds_of(kCriticalRed, 8, *frame_); }, 30s)) << keep(shot(), "announcement_stays");

  // The changelog panel lists the raw-content host's document, fetched by the page itself.
  const Screenshot plain = x_->shoot_settled(main_area(), 30s);
  click(kChangelogItem);
  ASSERT_TRUE(world_.svc.wait_for(test::hosts::github_raw, changelog_path(), 1, 30s));
  ASSERT_TRUE(wait_until([&] { return shot().changed_share(plain, main_area()) > 0.3; }, 30s)) << keep(shot(), "no_changelog");
  keep(x_->shoot_settled(*frame_, 30s), "8_changelog");
  x_->press("Escape");
  // Closed: both news cards are back (the backdrop behind them drifts, so the whole area is
  // not compared with the picture before).
  ASSERT_TRUE(wait_until([&] {
    const Rect now = main_area();
    const Screenshot s = shot();
    return s.count_near(kNewsGreen, 20, now.part(0, 0, now.width / 2, now.height)) > 2000 &&
           s.count_near(kNewsGreen, 20, now.part(now.width / 2, 0, now.width / 2, now.height)) > 2000;
  }, 30s)) << keep(shot(), "changelog_stays");

  // The shop: the double's page in the frame; its button posts the form, and the answer says
  // the session cookie the page set came with the post.
  click(kShopItem);
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kShopTeal, 8, main_area()) > 20000; }, 60s))
      << keep(shot(), "no_shop") << launcher_->report();
  keep(shot(), "9_shop");
  const auto teal = x_->settled_bounds(kShopTeal, 8, main_area(), 100, 30s);
  ASSERT_TRUE(teal.has_value()) << keep(shot(), "shop_moving");
  x_->click(teal->x + teal->width / 2, teal->y + teal->height / 2);
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kPaidYellow, 8, main_area()) > 20000; }, 60s))
      << keep(shot(), "not_paid") << launcher_->report();
  keep(shot(), "10_shop_paid");
  const auto posts = world_.svc.find(test::hosts::download, "/shop/buy", "POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Cookie").value_or(""), "shop_session=s1");
  EXPECT_EQ(posts[0].body, "item=gem");
  EXPECT_EQ(world_.svc.find(test::hosts::download, "/shop/index.html").size(), 1u);
}

// A shop whose host refuses connections: the frame never loads, and after 12 s the failure
// cover lies over it (checked here because chromium fires the frame's load for its own error
// page).
TEST_F(PageTour, AShopOnARefusedHostShowsTheFailureCover) {
  ordered_json live = tour_live();
  live["links"]["shop"] = "https://shop-refused.tarvelin.test/shop";
  publish_live(live);
  start();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kIconGreen, 26, logo()) > 40; }, 60s)) << keep(shot(), "no_logo");
  const auto refused = [&] {
    for (const auto& a : forwarder_.answers()) {
      if (a.target == "shop-refused.tarvelin.test:443" && a.status == 502) return true;
    }
    return false;
  };
  // A click the page takes before its sidebar listens is lost: the item is clicked again
  // every 5 s until the shop's frame asks for its host (opening the shop twice is harmless).
  auto clicked = std::chrono::steady_clock::now() - 10s;
  ASSERT_TRUE(wait_until([&] {
    if (refused()) return true;
    if (std::chrono::steady_clock::now() - clicked >= 5s) {
      click(kShopItem);
      clicked = std::chrono::steady_clock::now();
    }
    return false;
  }, 30s)) << launcher_->report();
  const Rect frame_area = main_area().part(20, 70, main_area().width - 40, main_area().height - 90);
  const Screenshot loading = x_->shoot_settled(frame_area, 10s);
  keep(shot(), "shop_loading");
  ASSERT_TRUE(wait_until([&] { return shot().count_near(kCoverGreen, 6, frame_area) > 1000; }, 30s))
      << keep(shot(), "no_failure_cover") << launcher_->report();
  keep(shot(), "shop_failed");
  EXPECT_GT(shot().changed_share(loading, frame_area), 0.01);
}

}  // namespace
}  // namespace tarvelin
