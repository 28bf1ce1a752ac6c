/*
 * Decides whether the web view may composite with OpenGL. The EGL query collects one extension
 * list per device, and the classifier reduces those lists to a single verdict. That verdict drives
 * both the rasteriser's thread setting and the view's acceleration policy. A failed device query
 * yields unknown, which like hardware leaves both settings alone.
 */
#include "shell/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "platform/process_control.hpp"

namespace tarvelin::shell {
namespace {

constexpr std::string_view kTarget = "Tarvelin::shell";

// What prepare_rendering found: written before any other thread starts, read-only after.
std::optional<GraphicsDevices> g_prepared;

// Compares whole space-separated names, so "EGL_EXT_device" is not found inside
// "EGL_EXT_device_enumeration" as a plain substring search would.
bool names_extension(std::string_view list, std::string_view name) {
  for (std::size_t at = 0; at < list.size();) {
    // After the last name find gives npos; min turns that into the list's end, and the next step
    // ends the loop.
    const std::size_t end = std::min(list.find(' ', at), list.size());
    if (list.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

GraphicsDevices classify_graphics_devices(const std::vector<std::string_view>& device_extensions) {
  // all_of is true for an empty range, so without this check no devices would count as
  // software_only.
  if (device_extensions.empty()) return GraphicsDevices::unknown;
  const bool all_software = std::all_of(device_extensions.begin(), device_extensions.end(), [](std::string_view list) {
    return names_extension(list, "EGL_MESA_device_software");
  });
  return all_software ? GraphicsDevices::software_only : GraphicsDevices::hardware;
}

GraphicsDevices system_graphics_devices() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !names_extension(client, "EGL_EXT_device_enumeration")) return GraphicsDevices::unknown;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return GraphicsDevices::unknown;
  std::array<EGLDeviceEXT, 32> devices{};
  EGLint count = 0;
  if (!query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) || count <= 0) {
    return GraphicsDevices::unknown;
  }
  std::vector<std::string_view> extensions;
  for (EGLint i = 0; i < count; ++i) {
    const char* list = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A device without a readable list stays in as an empty one, which makes the verdict hardware.
    extensions.emplace_back(list ? list : "");
  }
  return classify_graphics_devices(extensions);
}

void prepare_rendering() {
  g_prepared = system_graphics_devices();
  if (*g_prepared == GraphicsDevices::software_only) platform::set_own_environment("LP_NUM_THREADS", "0");
}

// The fallback result is not stored, so each call without preparation queries EGL again.
GraphicsDevices rendering_devices() { return g_prepared ? *g_prepared : system_graphics_devices(); }

void choose_rendering(WebKitSettings* settings, GraphicsDevices devices) {
  if (devices != GraphicsDevices::software_only) return;
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  log::info(kTarget, "only a software OpenGL renderer: the web view draws without compositing");
}

}  // namespace tarvelin::shell
