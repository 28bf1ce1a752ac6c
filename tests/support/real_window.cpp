/*
 * Finds, photographs and operates a window on an X display, and runs the launcher process that
 * owns it. XDriver turns screen pixels into Screenshot values, whose queries clip their region
 * before walking it, and sends input as XTest events that are synced with the server before each
 * call returns. The settling methods build on this by taking pictures repeatedly until consecutive
 * ones agree. RealLauncher starts the program in a prepared environment and follows it through its
 * log file and its exit.
 */
#include "support/real_window.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unordered_set>

#include "support/paths.hpp"
#include "support/settings_file.hpp"
#include "support/virtual_display.hpp"

// Last: Xlib's macros (Status, None, Bool) would clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tarvelin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The condition is tested once more after the deadline, so a change during the last sleep still
// counts and a zero limit still gives one test. A slow `done` can overrun the limit, since time is
// checked only between calls.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// ---- Screenshot ----

Rect Screenshot::clip(Rect r) const {
  // Works on edges rather than sizes: an area of 100 by 50 at 0,0 and a region of 30 by 30 at
  // 90,40 give edges 90..100 and 40..50, so a 10 by 10 rectangle at 90,40. Without an overlap the
  // size becomes zero instead of negative, and the pixel loops do nothing.
  const int x0 = std::max(r.x, area_.x), y0 = std::max(r.y, area_.y);
  const int x1 = std::min(r.x + r.width, area_.x + area_.width), y1 = std::min(r.y + r.height, area_.y + area_.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Rgb Screenshot::at(int x, int y) const {
  // A point outside the area reads as black, just like a truly black pixel, which is why the
  // queries clip first. A default-constructed picture has no size, so this check also keeps the
  // index off its empty buffer.
  if (x < area_.x || y < area_.y || x >= area_.x + area_.width || y >= area_.y + area_.height) return {};
  // Rows are packed without padding, three bytes a pixel. With an area 100 wide at 10,20, the
  // point 12,21 is pixel 1 * 100 + 2 = 102 and starts at byte 306.
  const std::size_t i = (static_cast<std::size_t>(y - area_.y) * area_.width + (x - area_.x)) * 3;
  return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

namespace {

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

template <typename Visit>
void each_pixel(const Rect& r, Visit visit) {
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) visit(x, y);
}

}  // namespace

std::size_t Screenshot::distinct_colours(Rect region) const {
  std::unordered_set<int> seen;
  each_pixel(clip(region), [&](int x, int y) {
    const Rgb c = at(x, y);
    // Each channel fits in eight bits, so the packed number is unique for each colour: 255,128,0
    // becomes 0xFF8000.
    seen.insert(c.r << 16 | c.g << 8 | c.b);
  });
  return seen.size();
}

std::size_t Screenshot::count_near(Rgb colour, int tolerance, Rect region) const {
  std::size_t n = 0;
  each_pixel(clip(region), [&](int x, int y) { n += near(at(x, y), colour, tolerance); });
  return n;
}

std::optional<Rect> Screenshot::bounds_of(Rgb colour, int tolerance, Rect region) const {
  // The bounds start inside out, so the first match sets all four. An x1 still at -1 means no
  // match, which relies on screen coordinates not being negative.
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  each_pixel(clip(region), [&](int x, int y) {
    if (!near(at(x, y), colour, tolerance)) return;
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  });
  if (x1 < 0) return std::nullopt;
  // Both ends are matching pixels, hence the added one: columns 5 to 9 are 5 wide.
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

double Screenshot::changed_share(const Screenshot& other, Rect region, int tolerance) const {
  const Rect r = clip(region);
  // An empty region counts as unchanged, so a caller must check for an empty picture itself, as
  // shoot_settled does.
  if (r.width == 0 || r.height == 0) return 0;
  // Clipping can only shrink `r`, so equal sizes prove that `other` covers all of it.
  const Rect both = other.clip(r);
  if (both.width != r.width || both.height != r.height) return 1;
  std::size_t changed = 0;
  each_pixel(r, [&](int x, int y) { changed += !near(at(x, y), other.at(x, y), tolerance); });
  return static_cast<double>(changed) / (static_cast<double>(r.width) * r.height);
}

bool Screenshot::save_ppm(const fs::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "P6\n" << area_.width << ' ' << area_.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb_.data()), static_cast<std::streamsize>(rgb_.size()));
  return static_cast<bool>(out);
}

// ---- XDriver ----

XDriver::XDriver(const std::string& display) {
  // A window can go away between listing it and asking about it; Xlib's default handler
  // would end the test for that.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  display_ = XOpenDisplay(display.c_str());
  if (!display_) {
    error_ = "cannot open the display " + display;
    return;
  }
  // Without XTest the connection stays open and only `error_` tells of it; listing windows and
  // taking pictures do not need the extension.
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) error_ = "the display has no XTest";
}

XDriver::~XDriver() {
  if (display_) XCloseDisplay(display_);
}

std::optional<Rect> XDriver::window(const std::string& title) {
  if (!display_) return std::nullopt;
  const Window root = DefaultRootWindow(display_);
  Window root_back, parent, *children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are looked at. Their positions are relative to the root and
  // so are already screen coordinates.
  if (!XQueryTree(display_, root, &root_back, &parent, &children, &count)) return std::nullopt;
  std::optional<Rect> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    // A window that vanished after the listing fails here and is passed over, like one that is not
    // viewable.
    if (!XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name) {
      if (title == name) found = Rect{a.x, a.y, a.width, a.height};
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

Screenshot XDriver::shoot(Rect area) {
  if (!display_) return {};
  const int screen = DefaultScreen(display_);
  const Rect whole{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  const Rect r{std::max(area.x, 0), std::max(area.y, 0), 0, 0};
  // The area is cut to the screen because XGetImage fails for a rectangle reaching outside it. An
  // area 50 wide at x = -10 starts at 0 and keeps 40 columns.
  const int w = std::min(area.x + area.width, whole.width) - r.x, h = std::min(area.y + area.height, whole.height) - r.y;
  if (w <= 0 || h <= 0) return {};
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), r.x, r.y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return {};
  // Counts the zero bits below a channel's mask: 0xFF0000 gives 16, which moves that channel down
  // to 0..255. The test for a zero mask keeps the loop from running forever.
  auto shift_of = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
  };
  const int rs = shift_of(image->red_mask), gs = shift_of(image->green_mask), bs = shift_of(image->blue_mask);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  std::size_t i = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      rgb[i++] = static_cast<std::uint8_t>((p & image->red_mask) >> rs);
      rgb[i++] = static_cast<std::uint8_t>((p & image->green_mask) >> gs);
      rgb[i++] = static_cast<std::uint8_t>((p & image->blue_mask) >> bs);
    }
  }
  XDestroyImage(image);
  return Screenshot({r.x, r.y, w, h}, std::move(rgb));
}

// Each picture is compared with the one just before it, not with the first, so a finished
// transition is recognised wherever it ended. In an area of 200 by 100, up to 100 of the 20000
// pixels may differ. A limit of zero gives an empty picture, as no second one is taken.
Screenshot XDriver::shoot_settled(Rect area, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Screenshot before = shoot(area);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    Screenshot now = shoot(area);
    if (!now.empty() && now.changed_share(before, area, 8) <= 0.005) return now;
    before = std::move(now);
  }
  return {};
}

std::optional<Rect> XDriver::settled_bounds(Rgb colour, int tolerance, Rect region, int min_width,
                                            std::chrono::milliseconds limit) {
  constexpr int kMargin = 40;
  std::optional<Rect> found;
  const bool settled = wait_until([&] {
    // This first look only locates the colour, perhaps in mid-movement; the answer comes from the
    // settled picture below.
    const auto seen = shoot(region).bounds_of(colour, tolerance, region);
    if (!seen || seen->width < min_width) return false;
    // The surroundings settle with the thing itself: a fade or a slide changes both.
    Rect around{seen->x - kMargin, seen->y - kMargin, seen->width + 2 * kMargin, seen->height + 2 * kMargin};
    // The right and bottom edges are taken before x and y are moved, or the size would be wrong.
    // Something 50 wide at x = 100 gets surroundings from 60 to 190; if the region starts at 80, x
    // becomes 80 and the width 110.
    const int x1 = std::min(around.x + around.width, region.x + region.width);
    const int y1 = std::min(around.y + around.height, region.y + region.height);
    around.x = std::max(around.x, region.x), around.y = std::max(around.y, region.y);
    around.width = x1 - around.x, around.height = y1 - around.y;
    // This inner wait can last about 5 s, and the outer limit is checked only between attempts, so
    // the whole call may run over `limit` by that much.
    const Screenshot still = shoot_settled(around, 5s);
    if (still.empty()) return false;
    // Measured again, because the thing may have moved or grown since the first look.
    found = still.bounds_of(colour, tolerance, around);
    if (!found || found->width < min_width) return false;
    // Bounds that touch the settled part's edge (inside the region) may go on beyond it.
    const bool clipped = (found->x == around.x && around.x > region.x) || (found->y == around.y && around.y > region.y) ||
                         (found->x + found->width == around.x + around.width && x1 < region.x + region.width) ||
                         (found->y + found->height == around.y + around.height && y1 < region.y + region.height);
    // A clipped result starts a new attempt with a fresh look at the whole region.
    return !clipped;
  }, limit);
  // `found` may still hold bounds from a rejected attempt, so it counts only when the last attempt
  // succeeded.
  return settled ? found : std::nullopt;
}

void XDriver::move(int x, int y) {
  if (!display_) return;
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  // XSync waits until the server has processed the request, so a following picture or input comes
  // after the motion. False keeps queued events.
  XSync(display_, False);
}

void XDriver::click(int x, int y, int button) {
  if (!display_) return;
  move(x, y);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
  XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
  XSync(display_, False);
}

// The callers have already checked `display_`. A keysym that no key on the current layout produces
// is skipped silently.
void XDriver::tap_keysym(unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  if (code == 0) return;
  // A keysym that is not the key's plain (unshifted) one needs Shift held.
  const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym;
  // For "A" the key's plain keysym is "a", so Shift goes down before the key and up after it; for
  // "a" the two agree and Shift is left alone. Releasing Shift matters, since it would otherwise
  // stay held for later input.
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XSync(display_, False);
}

void XDriver::press(const std::string& key) {
  if (!display_) return;
  const KeySym keysym = XStringToKeysym(key.c_str());
  if (keysym != NoSymbol) tap_keysym(keysym);
}

void XDriver::type(std::string_view text) {
  if (!display_) return;
  // Printable ASCII characters are their own keysyms.
  for (char c : text) {
    // Control characters and bytes outside ASCII are dropped, so a line break in `text` types
    // nothing; use press("Return") for that.
    if (c >= 0x20 && c < 0x7f) tap_keysym(static_cast<unsigned char>(c));
  }
}

// ---- clipboard ----

std::optional<std::string> clipboard_text(const std::string& display) {
  const std::string xclip = find_program("xclip");
  if (xclip.empty()) return std::nullopt;
  ChildProcess child({{xclip, "-o", "-selection", "clipboard"}, {{"DISPLAY", display}}, std::nullopt});
  // xclip has to get the text from the program that owns the clipboard, so the wait is bounded in
  // case that program does not answer.
  const auto code = child.wait(20s);
  if (!code || *code != 0) return std::nullopt;
  return child.stdout_text();
}

// ---- the launcher ----

std::map<std::string, std::optional<std::string>> launcher_env(const ServiceWorld& world, const std::string& display) {
  // Entries holding nullopt take a variable away from the child instead of setting it to an empty
  // string.
  const auto& home = world.home;
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.root().string()},
      {"XDG_DATA_HOME", home.data_home().string()},
      {"XDG_CONFIG_HOME", home.config_home().string()},
      {"XDG_CACHE_HOME", (home.root() / ".cache").string()},
      {"XDG_RUNTIME_DIR", (home.root() / "run").string()},
      {"DISPLAY", display},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"GDK_BACKEND", "x11"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string()},
      {kSettingsFileVariable, world.settings_file.string()},
      {"TARVELIN_LOG", "info,Tarvelin::shell=debug"},
      // The embedded page, also when the developer running the tests has the development mode on.
      {"TARVELIN_DEV_SERVER", std::nullopt},
      {"ASAN_OPTIONS", "detect_leaks=0"}};
  // WebKit's sandbox cannot start for root; only then is it left out, as browsers ask of root.
  if (geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  return env;
}

RealLauncher::RealLauncher(const ServiceWorld& world, const std::string& display,
                           const std::map<std::string, std::optional<std::string>>& extra_env)
    : data_home_(world.home.data_home()), config_home_(world.home.config_home()), display_(display) {
  ChildOptions options{{launcher_binary().string()}, launcher_env(world, display), world.home.root()};
  // Applied after the defaults, so a test can override or remove any of them, even HOME or
  // DISPLAY.
  for (const auto& [name, value] : extra_env) options.env[name] = value;
  process_ = std::make_unique<ChildProcess>(options);
}

std::string RealLauncher::log() const { return read_text(data_home_ / "Tarvelin" / "launcher.log"); }

bool RealLauncher::wait_for_log(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (log().find(text) == std::string::npos) {
    // Waiting on the process serves as the pause between reads and also notices its end. The log
    // is read once more before giving up, because the text may have been written after the loop's
    // last look, for instance just before the launcher exited.
    if (std::chrono::steady_clock::now() > deadline || process_->wait(50ms)) return log().find(text) != std::string::npos;
  }
  return true;
}

std::optional<int> RealLauncher::close(std::chrono::milliseconds limit) {
  // The helper matches the title exactly and runs as a separate process with its own X connection.
  // Its exit code is not used: if it found no window, the launcher simply keeps running and the
  // wait below comes back without a code after `limit`.
  ChildProcess closer({{(test_bin_dir() / "x_close_window").string(), kLauncherTitle}, {{"DISPLAY", display_}}, std::nullopt});
  (void)closer.wait(10s);
  return process_->wait(limit);
}

std::string RealLauncher::report() const {
  // A log that is gone says more than an empty one: something removed the test's home.
  const fs::path file = data_home_ / "Tarvelin" / "launcher.log";
  // With an error code, a failing check reads as "not there" instead of throwing while a failure
  // message is being built.
  std::error_code ec;
  const std::string missing = fs::exists(file, ec) ? ""
                              : fs::exists(data_home_, ec) ? " (no launcher.log)"
                                                            : " (the test home " + data_home_.string() + " is gone)";
  return "\nlog" + missing + ":\n" + log() + "\nstderr:\n" + process_->stderr_text();
}

fs::path RealLauncher::config_file() const { return config_home_ / "com.corvanta.tarvelin" / "config.json"; }

}  // namespace tarvelin::test
