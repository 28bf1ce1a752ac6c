#pragma once
// Drives the real launcher window under a virtual display (Xvfb) the way a player does: real
// X input through XTest, pictures of the screen through XGetImage, the X clipboard through
// xclip, and waits on conditions, never on sleeps.
//
//   test::VirtualDisplay xvfb;                       // support/virtual_display.hpp
//   test::ServiceWorld world;                        // support/settings_file.hpp
//   test::RealLauncher launcher(world, xvfb.display());
//   ASSERT_TRUE(launcher.wait_for_log("first page call answered", 60s)) << launcher.report();
//   test::XDriver x(xvfb.display());
//   auto frame = x.window(test::kLauncherTitle);    // the window's rectangle on the screen
//   x.click(frame->x + 100, frame->y + 40);
//   x.type("Steve");
//   x.press("Return");
//   ASSERT_TRUE(test::wait_until([&] { return x.shoot(*frame).count_near(green, 40, dock) > 500; }, 60s));
//
// Xvfb runs without a window manager: the launcher's window sits at the screen's top-left
// corner and keyboard input goes to the window under the pointer, so type after a click (or a
// `move`) into the window. All calls belong to the test's own thread. Coordinates are the
// screen's (root window's) unless a comment says otherwise.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"

struct _XDisplay;

namespace tarvelin::test {

class ServiceWorld;

// The launcher's window title.
inline constexpr const char* kLauncherTitle = "Minecraft Tarvelin";

// Polls `done` every 50 ms until it holds or `limit` has passed; answers its last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  // The part at `dx`, `dy` from this one's corner, `w` by `h` large.
  Rect part(int dx, int dy, int w, int h) const { return {x + dx, y + dy, w, h}; }
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Pixels of a screen area, 8-bit RGB. Regions given to the queries are screen coordinates,
// clipped to the area.
class Screenshot {
 public:
  Screenshot() = default;
  Screenshot(Rect area, std::vector<std::uint8_t> rgb) : area_(area), rgb_(std::move(rgb)) {}
  bool empty() const { return rgb_.empty(); }
  const Rect& area() const { return area_; }
  Rgb at(int x, int y) const;
  // How many different colours the region holds (a blank or one-colour region: 1).
  std::size_t distinct_colours(Rect region) const;
  // How many pixels lie within `tolerance` of `colour` in each channel.
  std::size_t count_near(Rgb colour, int tolerance, Rect region) const;
  // The smallest rectangle holding every pixel near `colour`; none when there is none.
  std::optional<Rect> bounds_of(Rgb colour, int tolerance, Rect region) const;
  // The share (0..1) of the region's pixels that differ from `other`'s by more than
  // `tolerance` in some channel; 1 when `other` does not cover the region.
  double changed_share(const Screenshot& other, Rect region, int tolerance = 8) const;
  // Writes the picture as a binary PPM (for a look at a failure: `convert x.ppm x.png`).
  bool save_ppm(const std::filesystem::path& file) const;

 private:
  Rect clip(Rect region) const;
  Rect area_;
  std::vector<std::uint8_t> rgb_;
};

// One connection to the X display; input goes through the XTest extension.
class XDriver {
 public:
  explicit XDriver(const std::string& display);
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;
  // Empty when the display and XTest are there, else why not.
  const std::string& error() const { return error_; }

  // The viewable top-level window titled `title` as a rectangle on the screen.
  std::optional<Rect> window(const std::string& title);
  // A picture of `area` of the screen (empty when the area is off the screen).
  Screenshot shoot(Rect area);
  // A picture of `area` once two pictures taken 100 ms apart are the same but for at most
  // 0.5 % of the area (transitions over; endless small animations, such as the streamers'
  // pulsing live marks, never end); empty when that did not happen within `limit`.
  Screenshot shoot_settled(Rect area, std::chrono::milliseconds limit);
  // Where something drawn in `colour` lies once it has stopped moving: the bounds of the
  // colour in `region` (at least `min_width` wide), taken from a picture in which the part of
  // the screen around them has settled; none when that did not happen within `limit`. A
  // dialog fading or sliding in shows part of a button first, and a click aimed from such a
  // picture lands beside it.
  std::optional<Rect> settled_bounds(Rgb colour, int tolerance, Rect region, int min_width,
                                     std::chrono::milliseconds limit);
  void move(int x, int y);
  // Moves there, then presses and releases `button` (1 left, 3 right).
  void click(int x, int y, int button = 1);
  // Presses and releases one key by its X key name: "Return", "Escape", "Tab", "Right", "a".
  void press(const std::string& key);
  // Types printable ASCII text, with Shift where a character needs it.
  void type(std::string_view text);

 private:
  void tap_keysym(unsigned long keysym);
  _XDisplay* display_ = nullptr;
  std::string error_;
};

// The X clipboard's text, as `xclip -o -selection clipboard` reads it on `display`; none when
// no program holds the clipboard (or xclip is missing).
std::optional<std::string> clipboard_text(const std::string& display);

// The environment the real launcher runs in: HOME and the XDG folders in `world`'s home, the
// settings file naming the double, the display (X11, no session bus), the shell's debug log,
// the embedded page (the development mode off).
std::map<std::string, std::optional<std::string>> launcher_env(const ServiceWorld& world, const std::string& display);

// The real `tarvelin` program started in `world` on `display`; killed at the end unless it has
// ended before. `extra_env` adds or removes variables (FAKE_JAVA_* reach the game this way).
class RealLauncher {
 public:
  RealLauncher(const ServiceWorld& world, const std::string& display,
               const std::map<std::string, std::optional<std::string>>& extra_env = {});
  ChildProcess& process() { return *process_; }
  // $XDG_DATA_HOME/Tarvelin/launcher.log as it is now.
  std::string log() const;
  // Waits until the log holds `text`; false after `limit` or when the launcher ended first.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit);
  // Asks the window to close as a window manager's close button does and answers the exit
  // code once the launcher has ended within `limit`.
  std::optional<int> close(std::chrono::milliseconds limit);
  // The log and the standard error, for a failure message.
  std::string report() const;
  // config.json in the settings folder.
  std::filesystem::path config_file() const;

 private:
  std::filesystem::path data_home_, config_home_;
  std::string display_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tarvelin::test
