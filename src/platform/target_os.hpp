#pragma once
// Which operating system this build runs on, and the one table of every value that differs
// by system in the game's files: the name rules match, the natives jars' marker, the class
// path separator and where the Java program sits in a runtime; and in a launcher release:
// which asset is the launcher for this system. Pure; any thread.
#include <string_view>

namespace tarvelin::platform {

enum class TargetOs { Windows, Linux, Macos };

TargetOs target_os() noexcept;

struct TargetPlatform {
  std::string_view rule_os_name;         // "os"."name" a manifest rule must give to match
  std::string_view rule_arch;            // "os"."arch" a manifest rule must give to match
  std::string_view natives_marker;       // part of a natives jar's file name
  std::string_view classpath_separator;  // between class-path entries
  std::string_view java_program;         // the Java program below a runtime root, "/" separated
  // How the name of a launcher release's executable for this system ends ("Tarvelin-7.1.0.exe",
  // "Tarvelin-7.1.0-linux-x86_64"); the self-update installs no other asset.
  std::string_view launcher_asset_suffix;
};

// The values of one system; every system has an entry.
const TargetPlatform& platform_of(TargetOs os) noexcept;

// The values of the system this build runs on.
inline const TargetPlatform& target_platform() noexcept { return platform_of(target_os()); }

}  // namespace tarvelin::platform
