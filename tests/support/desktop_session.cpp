/*
 * Gives window tests a desktop of their own: a private D-Bus daemon, an openbox window manager, a
 * StatusNotifier tray watcher and an X client that reads and drives windows. The first two are
 * child processes whose constructors wait for a sign of readiness; they and the tray host store a
 * reason in error_ when setup fails. The tray host answers incoming calls on its own thread, while
 * its menu queries block the caller's thread over the same connection, and a mutex guards the list
 * of items.
 */
#include "support/desktop_session.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/real_window.hpp"
#include "support/virtual_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tarvelin::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string make_folder(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  return mkdtemp(pattern.data()) ? pattern : "";
}

// A shell line that writes what the program prints on descriptor 3 into the file named by $0.
std::vector<std::string> with_fd3_to(const std::string& command, const std::string& file) {
  // exec turns the shell into the program itself, so killing the child's pid reaches the program
  // and not a shell above it. The file goes in as $0 rather than in the command text, so its
  // characters need no quoting.
  return dies_with_parent({"/bin/sh", "-c", "exec " + command + " 3>\"$0\"", file});
}

}  // namespace

// Puts setpriv in front: {"openbox"} becomes {setpriv, "--pdeathsig", "KILL", "--", "openbox"}.
// The kernel then kills the child even when the test runner dies without running destructors. The
// signal is tied to the thread that started the child, so that thread must outlive it. Where
// setpriv is not installed the command is returned unchanged.
std::vector<std::string> dies_with_parent(std::vector<std::string> argv) {
  static const std::string setpriv = find_program("setpriv");
  if (setpriv.empty()) return argv;
  argv.insert(argv.begin(), {setpriv, "--pdeathsig", "KILL", "--"});
  return argv;
}

// ---- the session bus ----

SessionBus::SessionBus() {
  if (find_program("dbus-daemon").empty()) {
    error_ = "dbus-daemon is not installed";
    return;
  }
  folder_ = make_folder("tarvelin-bus");
  if (folder_.empty()) {
    error_ = "mkdtemp failed";
    return;
  }
  // The socket lives in the test's own folder; nothing else on the machine knows the bus.
  const fs::path address_file = fs::path(folder_) / "address";
  daemon_ = std::make_unique<ChildProcess>(ChildOptions{
      with_fd3_to("dbus-daemon --session --nofork --nopidfile --address=unix:dir=" + folder_ + " --print-address=3",
                  address_file.string()),
      {},
      std::nullopt});
  // The newline ends the printed address, so waiting for it keeps a half-written line from being
  // taken.
  const bool printed = wait_until([&] { return read_text(address_file).find('\n') != std::string::npos; }, 20s);
  if (!printed) {
    error_ = "dbus-daemon did not start: " + daemon_->stderr_text();
    return;
  }
  const std::string text = read_text(address_file);
  address_ = text.substr(0, text.find('\n'));
}

SessionBus::~SessionBus() {
  daemon_.reset();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// ---- the window manager ----

WindowManager::WindowManager(const std::string& display) {
  if (find_program("openbox").empty()) {
    error_ = "openbox is not installed";
    return;
  }
  folder_ = make_folder("tarvelin-wm");
  // Its settings and caches go to a folder of its own, away from the user's.
  wm_ = std::make_unique<ChildProcess>(ChildOptions{
      dies_with_parent({find_program("openbox"), "--sm-disable"}),
      {{"DISPLAY", display},
       {"HOME", folder_},
       {"XDG_CONFIG_HOME", folder_ + "/config"},
       {"XDG_CACHE_HOME", folder_ + "/cache"},
       {"XDG_DATA_HOME", folder_ + "/data"},
       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
      std::nullopt});
  // A manager that has taken the screen names its check window on the root (EWMH).
  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    error_ = "cannot open " + display;
    return;
  }
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  // Ends on either outcome: the check window appears, or openbox has exited, which saves waiting
  // out the 30 s.
  const bool up = wait_until(
      [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Success alone proves nothing: Xlib also returns it for a missing property, with no
        // items, so the count decides.
        const bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format,
                                              &count, &after, &data) == Success &&
                           count == 1;
        if (data) XFree(data);
        return found || wm_->wait(0ms).has_value();
      },
      30s);
  XCloseDisplay(x);
  if (!up || wm_->wait(0ms)) error_ = "openbox did not take the screen: " + wm_->stderr_text();
}

WindowManager::~WindowManager() {
  wm_.reset();
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// ---- the tray host ----

namespace {

// GDBus checks incoming calls against this description, so the callbacks see only the methods and
// argument types listed here, and the property values they return must have these types.
constexpr const char* kWatcherXml = R"(<node>
<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>
</node>)";

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// A bus name has no slash, so the first one starts the path: ":1.42/org/x/Item" gives ":1.42" and
// "/org/x/Item", while "org.x.Item" gets the default path.
std::pair<std::string, std::string> split_item(const std::string& item) {
  const auto slash = item.find('/');
  if (slash == std::string::npos) return {item, "/StatusNotifierItem"};
  return {item.substr(0, slash), item.substr(slash)};
}

// Copies the message before freeing it and leaves the pointer null, which the next GLib call given
// the same variable requires.
std::string take_error(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

// Works in a fixed order: connect, export the object, start the loop's thread, take the name,
// announce the host. An early return leaves the later members untouched, which the destructor uses
// to tell how far this got.
TrayHost::TrayHost(const std::string& address) {
  GError* error = nullptr;
  context_ = g_main_context_new();
  // The watcher's calls are dispatched on the host's own thread, in its own context.
  g_main_context_push_thread_default(context_);
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) {
    g_main_context_pop_thread_default(context_);
    error_ = "cannot connect to the bus: " + take_error(error);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      // method calls
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer self) {
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // An item names either its object path (on the caller's connection) or a bus name.
          const std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
          // Stored before the reply below, so once the item's call returns it is already in
          // items().
          static_cast<TrayHost*>(self)->registered(item);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      // properties
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
         gpointer self) -> GVariant* {
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& item : static_cast<TrayHost*>(self)->items()) g_variant_builder_add(&list, "s", item.c_str());
        return g_variant_builder_end(&list);
      },
      nullptr,
      {}};
  // Calls are delivered in the context that is the thread default at this moment, so the export
  // must come before the pop. `this` is passed as a bare pointer: the object has to be
  // unregistered before the host dies.
  registration_ = g_dbus_connection_register_object(bus_, kWatcherPath, node->interfaces[0], &vtable, this, nullptr,
                                                    &error);
  g_dbus_node_info_unref(node);
  g_main_context_pop_thread_default(context_);
  if (!registration_) {
    error_ = "cannot export the watcher: " + take_error(error);
    return;
  }
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // The object is in place before the name is, so an item that sees the name can register.
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", kWatcherName, 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    error_ = "cannot take the watcher's name: " + take_error(error);
    return;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // 1 means this connection now owns the name. With queueing refused, a name that another
  // connection holds gives a different answer instead of a place in line.
  if (answer != 1) error_ = "the watcher's name is taken";
  g_dbus_connection_emit_signal(bus_, nullptr, kWatcherPath, kWatcherName, "StatusNotifierHostRegistered", nullptr,
                                nullptr);
}

// Stops and joins the loop first so that no callback is using this object while the registration
// and the connection are taken down; the host's reference to the context goes last. The checks
// cover a constructor that returned early.
TrayHost::~TrayHost() {
  if (loop_) {
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
  }
  if (bus_) {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (context_) g_main_context_unref(context_);
}

// Runs on the loop's thread. An item that registers twice is kept once and announced once, and the
// lock is released before the signal goes out.
void TrayHost::registered(const std::string& item) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& known : items_) {
      if (known == item) return;
    }
    items_.push_back(item);
  }
  g_dbus_connection_emit_signal(bus_, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                g_variant_new("(s)", item.c_str()), nullptr);
}

std::vector<std::string> TrayHost::items() {
  std::lock_guard lock(mutex_);
  return items_;
}

std::optional<std::string> TrayHost::menu_path(const std::string& item) {
  if (!bus_) return std::nullopt;
  const auto [name, path] = split_item(item);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// Asks for the root's direct children only: parent id 0, depth 1, and an empty name list, which
// means all properties. The reply is (revision, (id, properties, children)), so child 1 of the
// reply is the root and child 2 of that holds the entries.
std::optional<std::vector<TrayMenuEntry>> TrayHost::menu(const std::string& item) {
  const auto path = menu_path(item);
  if (!path) return std::nullopt;
  const auto name = split_item(item).first;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, name.c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<TrayMenuEntry> entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuEntry entry;
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    entry.id = id;
    GVariant* properties = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    // "&s" borrows the text from `properties`, so it is copied before that is released. dbusmenu
    // may leave out properties that have their default value, hence "standard" for a missing type
    // and the untouched flags.
    if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
    entry.type = g_variant_lookup(properties, "type", "&s", &text) ? text : "standard";
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    entries.push_back(std::move(entry));
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// A failed query just leads to another try until the limit. If a label occurs twice in one layout,
// the later entry is kept.
std::optional<TrayMenuEntry> TrayHost::entry(const std::string& item, const std::string& label,
                                             std::chrono::milliseconds limit) {
  std::optional<TrayMenuEntry> found;
  wait_until(
      [&] {
        if (auto entries = menu(item)) {
          for (const auto& e : *entries) {
            if (e.label == label) found = e;
          }
        }
        return found.has_value();
      },
      limit);
  return found;
}

// True means that the application answered the event, not that the action behind the entry has
// finished. `id` is the one menu() reported.
bool TrayHost::click(const std::string& item, int id) {
  const auto path = menu_path(item);
  if (!path) return false;
  const auto name = split_item(item).first;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, name.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// ---- X window state ----

std::string describe(const XWindowState& s) {
  if (!s.exists) return "no window";
  return std::string(s.mapped ? "mapped" : "unmapped") + ", WM_STATE " + std::to_string(s.wm_state) +
         (s.maximized ? ", maximised" : "") + (s.active ? ", active" : "");
}

// The error handler is global to the process, not to this display, and stays in place after this
// object is gone.
XWindows::XWindows(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  // A window may go between two requests; its BadWindow must not end the test runner.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XWindows::~XWindows() {
  if (display_) XCloseDisplay(display_);
}

// Searches depth first, checking a window's own name before its children. The depth matters
// because a window manager may put the application's window inside a frame: starting at 3 under
// the root, four levels are looked at. 0 means not found, and also that the parent has vanished.
unsigned long XWindows::find_below(unsigned long parent, const std::string& title, int depth) {
  Window root_back, up, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, parent, &root_back, &up, &children, &count)) return 0;
  unsigned long found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found && depth > 0) found = find_below(children[i], title, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

unsigned long XWindows::find(const std::string& title) {
  if (!display_) return 0;
  return find_below(DefaultRootWindow(display_), title, 3);
}

XWindowState XWindows::state(unsigned long window) {
  XWindowState out;
  if (!display_ || !window) return out;
  XSync(display_, False);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return out;
  out.exists = true;
  // IsViewable also needs every ancestor to be mapped, so a window in a hidden frame counts as
  // unmapped.
  out.mapped = attributes.map_state == IsViewable;
  // Xlib hands out format 32 data as an array of long, even where long has 64 bits, hence the
  // cast. `read` is skipped when the property is absent, so the field keeps its default; the count
  // can still be 0, which each reader allows for.
  auto property = [&](Window w, const char* atom_name, Atom type, long length, auto&& read) {
    Atom got_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, atom_name, False);
    if (XGetWindowProperty(display_, w, atom, 0, length, False, type, &got_type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
      read(reinterpret_cast<const long*>(data), count);
    }
    if (data) XFree(data);
  };
  property(window, "WM_STATE", XInternAtom(display_, "WM_STATE", False), 2, [&](const long* v, unsigned long n) {
    if (n >= 1) out.wm_state = v[0];
  });
  const Atom vertical = XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom horizontal = XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  property(window, "_NET_WM_STATE", XA_ATOM, 32, [&](const long* v, unsigned long n) {
    bool v_seen = false, h_seen = false;
    for (unsigned long i = 0; i < n; ++i) {
      v_seen |= static_cast<Atom>(v[i]) == vertical;
      h_seen |= static_cast<Atom>(v[i]) == horizontal;
    }
    out.maximized = v_seen && h_seen;
  });
  property(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1, [&](const long* v, unsigned long n) {
    out.active = n == 1 && static_cast<unsigned long>(v[0]) == window;
  });
  return out;
}

// Asks the window manager to iconify: the message goes to the root, where the mask passes it to
// the manager. The call returns without waiting, so the new state has to be polled for.
void XWindows::iconify(unsigned long window) {
  if (!display_) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_CHANGE_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = IconicState;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

// Sends input through XTest: wheel clicks go to the window under the pointer, hence the move to
// the middle, while keys go to the window with the focus, which the caller must have arranged. An
// 800x600 window at (100, 50) puts the pointer at (500, 350).
void XWindows::with_control(unsigned long window, const std::vector<std::string>& keys, int wheel_clicks) {
  if (!display_) return;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return;
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), attributes.width / 2, attributes.height / 2, &x,
                        &y, &child);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
  XTestFakeKeyEvent(display_, control, True, CurrentTime);
  for (const auto& key : keys) {
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
    if (code == 0) continue;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
  }
  // Buttons 4 and 5 are the wheel up and down; with wheel_clicks 2 the order is up, up, down,
  // down, so the turns cancel out.
  for (unsigned int button : {4u, 5u}) {
    for (int i = 0; i < wheel_clicks; ++i) {
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
  }
  // Must be sent, or the display would go on treating Control as held for all later input.
  XTestFakeKeyEvent(display_, control, False, CurrentTime);
  XSync(display_, False);
}

}  // namespace tarvelin::test
