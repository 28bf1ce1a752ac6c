#pragma once
// The application context: everything the window shell is built with, made once at start-up
// from constants and never changed.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "main/assets.hpp"
#include "main/version.hpp"

namespace tarvelin {

inline constexpr std::string_view kProductName = "Tarvelin";
inline constexpr std::string_view kAppIdentifier = "com.corvanta.tarvelin";

// The page's origin in the web view: a custom scheme served from the asset table.
inline constexpr std::string_view kPageScheme = "tarvelin";
inline constexpr std::string_view kPageOrigin = "tarvelin://localhost";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Minecraft Tarvelin";
  std::string page = "index.html";
  int width = 900, height = 600;
  int min_width = 800, min_height = 400;
  int max_width = 1920, max_height = 1080;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focused = true, maximized = false, fullscreen = false;
  bool decorations = true, always_on_top = false, skip_taskbar = false;
  bool dark_theme = true;
  // The shell takes files dropped onto the window itself; the page never gets them and the web
  // view never opens one in its place. (Zoom keys are off without a setting: WebKitGTK binds no
  // zoom keys or Ctrl+wheel zoom of its own, and the shell adds none.)
  bool file_drop = true;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  Version version;
  std::string identifier;
  WindowConfig main_window;
  // The window icon: 32 × 32 pixels, 8-bit RGBA, rows top to bottom.
  std::string icon_rgba;
  int icon_size = 32;
  std::string release_policy;
  std::string development_policy;
  const assets::AssetTable* assets = nullptr;
  // The page's development server ("http://localhost:14320") the window takes the page from,
  // with the development policy; empty: the embedded asset table with the release policy.
  // Only a debug build started in the development mode sets it (main/dev_server.hpp).
  std::string dev_server;
};

// Builds the context from constants; fails only when an embedded piece is unusable.
Result<AppContext> build_app_context();

// Runs `build_app_context` on a thread of its own with an 8 MiB stack and joins it at once.
Result<AppContext> build_app_context_on_thread();

}  // namespace tarvelin
