#include "platform/target_os.hpp"

namespace tarvelin::platform {

TargetOs target_os() noexcept { return TargetOs::Linux; }

const TargetPlatform& platform_of(TargetOs os) noexcept {
  static constexpr TargetPlatform kWindows{"windows", "x86_64", "natives-windows", ";", "bin/java.exe"};
  static constexpr TargetPlatform kLinux{"linux", "x86_64", "natives-linux", ":", "bin/java"};
  static constexpr TargetPlatform kMacos{"osx", "x86_64", "natives-macos", ":", "bin/java"};
  switch (os) {
    case TargetOs::Windows: return kWindows;
    case TargetOs::Macos: return kMacos;
    case TargetOs::Linux: break;
  }
  return kLinux;
}

}  // namespace tarvelin::platform
