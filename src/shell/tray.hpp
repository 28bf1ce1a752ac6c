#pragma once
// The tray icon "tarvelin" with its menu: open the launcher, hide to the tray, quit.
#include <gio/gio.h>

#include <string>

#include "core/result.hpp"

namespace tarvelin::shell {

class MainWindow;

struct TrayActions {
  void (*show)();  // "Открыть лаунчер" and a click on the icon
  void (*hide)();  // "Свернуть в трей"
  void (*quit)();  // "Выйти"
};

// The process's shared session-bus connection, taken on the first call and kept for the rest
// of the process; none when there is no session bus. GIO hands every library the same shared
// connection and disposes it when its last reference goes; a library that asks for it while
// another drops the last reference can be handed a connection being disposed (the indicator
// then logs a critical "G_IS_DBUS_CONNECTION" and its item never reaches the tray host), so
// start-up takes it before GTK and WebKit start using and dropping it.
GDBusConnection* hold_session_bus();

// Builds the tray icon once, with the window's icon (written as a PNG into `icon_dir`).
// Fails when the desktop has no tray host or the icon cannot be made.
Status build_tray_icon(const MainWindow& window, const std::string& icon_dir, TrayActions actions);

}  // namespace tarvelin::shell
