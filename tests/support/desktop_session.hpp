#pragma once
// The desktop parts a tray icon and a managed window need, each owned by one test: a private
// D-Bus session bus (Debian's dbus-daemon), a window manager on the virtual display (openbox),
// a StatusNotifier watcher and host on that bus that drives the items' menus the way a panel
// does, and the X state of a client window as the window manager keeps it.
//
//   test::VirtualDisplay xvfb;
//   test::WindowManager wm(xvfb.display());
//   test::SessionBus bus;
//   test::TrayHost tray(bus.address());
//   // the launcher, given DBUS_SESSION_BUS_ADDRESS=bus.address(), registers its item:
//   ASSERT_TRUE(wait_until([&] { return !tray.items().empty(); }, 60s));
//   auto menu = tray.menu(tray.items()[0]);
//   tray.click(tray.items()[0], menu->at(0).id);
//
// The bus and the window manager are child processes, killed when their object ends and, as
// they are started with a parent-death signal, also when the test runner itself dies.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

struct _XDisplay;
struct _GDBusConnection;
struct _GMainContext;
struct _GMainLoop;

namespace tarvelin::test {

// argv run so that the child gets SIGKILL when the thread that started it ends (util-linux's
// setpriv); argv unchanged where setpriv is missing.
std::vector<std::string> dies_with_parent(std::vector<std::string> argv);

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::string error_;
};

class WindowManager {
 public:
  // Starts openbox on `display` and waits until it has taken the screen.
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool running() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string folder_;
  std::unique_ptr<ChildProcess> wm_;
  std::string error_;
};

// One entry of an item's menu as its D-Bus menu lays it out.
struct TrayMenuEntry {
  int id = 0;
  std::string type;  // "standard" or "separator"
  std::string label;
  bool visible = true, enabled = true;
};

class TrayHost {
 public:
  // Connects to the bus at `address`, takes the watcher's name and announces a host.
  explicit TrayHost(const std::string& address);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  const std::string& error() const { return error_; }

  // The registered items as "<bus name><object path>", in the order they came.
  std::vector<std::string> items();
  // The item's top-level menu entries (GetLayout of its "Menu" object); none when the item or
  // its menu does not answer.
  std::optional<std::vector<TrayMenuEntry>> menu(const std::string& item);
  // Sends the menu entry `id` the "clicked" event; false when the item refused it.
  bool click(const std::string& item, int id);
  // The entry labelled `label` in the item's menu once the menu has it.
  std::optional<TrayMenuEntry> entry(const std::string& item, const std::string& label,
                                     std::chrono::milliseconds limit);

 private:
  void registered(const std::string& item);
  std::optional<std::string> menu_path(const std::string& item);

  _GMainContext* context_ = nullptr;
  _GMainLoop* loop_ = nullptr;
  _GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> items_;
  std::string error_;
};

// What the X server and the window manager say of one client window.
struct XWindowState {
  bool exists = false;
  bool mapped = false;     // viewable
  long wm_state = -1;      // WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 when the property is absent
  bool maximized = false;  // _NET_WM_STATE holds both maximised states
  bool active = false;     // the root's _NET_ACTIVE_WINDOW
  bool withdrawn() const { return !mapped && wm_state <= 0; }
  bool iconic() const { return !mapped && wm_state == 3; }
  bool normal() const { return mapped && wm_state == 1; }
};
std::string describe(const XWindowState& state);

class XWindows {
 public:
  explicit XWindows(const std::string& display);
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;
  bool connected() const { return display_ != nullptr; }

  // The client window titled `title` anywhere in the tree (under the manager's frame too),
  // mapped or not; 0 when there is none.
  unsigned long find(const std::string& title);
  XWindowState state(unsigned long window);
  // Asks the window manager to iconify the window (ICCCM WM_CHANGE_STATE), as a panel does.
  void iconify(unsigned long window);
  // With the pointer at the window's centre and Control held (XTest), taps each key by its X
  // name ("equal", "minus", "KP_Add") and turns the wheel `wheel_clicks` up and as many down.
  void with_control(unsigned long window, const std::vector<std::string>& keys, int wheel_clicks);

 private:
  unsigned long find_below(unsigned long parent, const std::string& title, int depth);
  _XDisplay* display_ = nullptr;
};

}  // namespace tarvelin::test
