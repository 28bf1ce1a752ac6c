#pragma once
// How the web view draws. WebKitGTK composites the page's layers with OpenGL. Where the only
// OpenGL is Mesa's software rasteriser (no graphics processor: a virtual machine, a virtual
// display), compositing this page through it kept the window blank for seconds before the
// first picture (7 s on an idle 15-core machine), while WebKit's own painting on the CPU draws
// it in a fraction of that. So the view composites with OpenGL unless every graphics device
// the system lists is a software one. Without compositing WebKit does not draw
// `backdrop-filter`, so there the glass surfaces are not blurred.
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

namespace tarvelin::shell {

enum class GraphicsDevices { hardware, software_only, unknown };

// Classifies EGL devices by their extension lists: hardware when one of them is not Mesa's
// software device ("EGL_MESA_device_software"), software_only when all are, unknown when
// none is listed.
GraphicsDevices classify_graphics_devices(const std::vector<std::string_view>& device_extensions);

// The devices EGL lists (EGL_EXT_device_enumeration); unknown when EGL cannot list them.
// Cheap: no display is opened and no driver is loaded.
GraphicsDevices system_graphics_devices();

// First thing in the process, before any other thread starts (it sets the environment): finds
// the graphics devices once for rendering_devices(), and on a software-only system lets Mesa's
// software rasteriser draw on the thread that asks (LP_NUM_THREADS=0, unless the environment
// already names a count; for this process and WebKit's own, not for the game or anything else
// the launcher starts). The view does not composite there, so the rasteriser's drawing and
// compute threads (one of each per core), which WebKit's display set-up starts in the UI
// process all the same, would only wait.
void prepare_rendering();

// What prepare_rendering() found; when it was not called, asks EGL now.
GraphicsDevices rendering_devices();

// Sets the view's hardware acceleration policy for `devices`: never on a software-only
// system, WebKit's own default otherwise. Event-loop thread, before the first load.
void choose_rendering(WebKitSettings* settings, GraphicsDevices devices);

}  // namespace tarvelin::shell
