#include "shell/rendering.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace tarvelin::shell {
namespace {

namespace fs = std::filesystem;

TEST(Rendering, DevicesAreSoftwareOnlyWhenEveryListedOneIsMesasSoftwareDevice) {
  constexpr std::string_view kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  constexpr std::string_view kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  const struct {
    std::vector<std::string_view> devices;
    GraphicsDevices expected;
  } cases[] = {
      {{}, GraphicsDevices::unknown},
      {{kSoftware}, GraphicsDevices::software_only},
      {{"EGL_MESA_device_software"}, GraphicsDevices::software_only},
      {{kSoftware, kSoftware}, GraphicsDevices::software_only},
      {{kGpu}, GraphicsDevices::hardware},
      {{kGpu, kSoftware}, GraphicsDevices::hardware},
      {{kSoftware, ""}, GraphicsDevices::hardware},  // a device that names no extension is not known to be software
      {{"EGL_MESA_device_software_x EGL_X_EGL_MESA_device_software"}, GraphicsDevices::hardware},  // whole names only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_graphics_devices(c.devices), c.expected) << (c.devices.empty() ? "none" : c.devices[0]);
  }
}

// Mesa lists a hardware device for each DRM render node; without any, its software device is
// all there is.
TEST(Rendering, ASystemWithoutRenderNodesHasOnlySoftwareDevices) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) GTEST_SKIP() << "this machine has " << entry.path();
  }
  const auto devices = system_graphics_devices();
  if (devices == GraphicsDevices::unknown) GTEST_SKIP() << "EGL lists no devices here";
  EXPECT_EQ(devices, GraphicsDevices::software_only);
}

}  // namespace
}  // namespace tarvelin::shell
