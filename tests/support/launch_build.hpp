#pragma once
// A build the whole launch can install and start, published on the service double: the
// version manifests of the game and of its loader, one vanilla library, the loader's bootstrap
// jar, a Java runtime archive whose bin/java is the fake_java program, and the signed index
// "/cloud/index_v3.json" on the download host that lists them with the build's own files.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/settings_file.hpp"

namespace tarvelin::test {

inline constexpr const char* kLaunchIndexPath = "/cloud/index_v3.json";
inline constexpr const char* kLaunchJavaFile = "java/OpenJDK21U-jre_x64_linux_hotspot_21.0.11_10.tar.gz";

// Serves `files` (key -> content) and the build's version files below "/pack/" and publishes
// the index listing all of them plus the `listed` entries ({key: {sha256, size}}), which are
// not served (a build already in place). Answers the runtime archive's bytes.
std::string publish_launch_build(ServiceWorld& world, const std::map<std::string, std::string>& files,
                                 nlohmann::ordered_json listed = nlohmann::ordered_json::object());

}  // namespace tarvelin::test
