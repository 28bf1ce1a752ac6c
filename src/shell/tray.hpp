#pragma once
// The tray icon "tarvelin" with its menu: open the launcher, hide to the tray, quit.
#include <string>

#include "core/result.hpp"

namespace tarvelin::shell {

class MainWindow;

struct TrayActions {
  void (*show)();  // "Открыть лаунчер" and a click on the icon
  void (*hide)();  // "Свернуть в трей"
  void (*quit)();  // "Выйти"
};

// Builds the tray icon once, with the window's icon (written as a PNG into `icon_dir`).
// Fails when the desktop has no tray host or the icon cannot be made.
Status build_tray_icon(const MainWindow& window, const std::string& icon_dir, TrayActions actions);

}  // namespace tarvelin::shell
