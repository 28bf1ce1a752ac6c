#pragma once
// The version of this launcher build. Its one source is the build's project version, handed
// to the compiler as TARVELIN_VERSION; every text that names the version is made from it.
#include <string_view>

namespace tarvelin {

// "7.0.0"
inline constexpr std::string_view kLauncherVersion = TARVELIN_VERSION;
// The same with a leading "v", as telemetry lines and the telemetry envelope carry it.
inline constexpr std::string_view kLauncherVersionTag = "v" TARVELIN_VERSION;

}  // namespace tarvelin
