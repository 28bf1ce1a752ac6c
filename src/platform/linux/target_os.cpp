/*
 * Answers Linux as the target of this build and looks up the fixed strings that go with a given
 * target.
 */
#include "platform/target_os.hpp"

namespace tarvelin::platform {

TargetOs target_os() noexcept { return TargetOs::Linux; }

const TargetPlatform& platform_of(TargetOs os) noexcept {
  static constexpr TargetPlatform kWindows{"windows", "x86_64", "natives-windows", ";", "bin/java.exe", ".exe"};
  static constexpr TargetPlatform kLinux{"linux", "x86_64", "natives-linux", ":", "bin/java", "-linux-x86_64"};
  static constexpr TargetPlatform kMacos{"osx", "x86_64", "natives-macos", ":", "bin/java", "-macos-x86_64"};
  switch (os) {
    case TargetOs::Windows: return kWindows;
    case TargetOs::Macos: return kMacos;
    // Linux, like a value that matches no case, leaves the switch for the return below.
    case TargetOs::Linux: break;
  }
  return kLinux;
}

}  // namespace tarvelin::platform
