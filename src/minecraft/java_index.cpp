/*
 * Reduces the build index to its download base and the Java archive of the running system; without
 * a java section or an entry for that system the base is still returned, with no archive chosen.
 */
#include "minecraft/java_index.hpp"

#include "platform/target_os.hpp"

namespace tarvelin::minecraft {

std::optional<java::JavaIndexInfo> java_index_info(const IndexV3* index) {
  if (!index) return std::nullopt;
  java::JavaIndexInfo info{index->base_url, std::nullopt};
  if (index->java) {
    const auto& java = *index->java;
    const std::optional<JavaFileV3>* entry = &java.linux;
    switch (platform::target_os()) {
      case platform::TargetOs::Windows: entry = &java.windows; break;
      case platform::TargetOs::Macos: entry = &java.macos; break;
      case platform::TargetOs::Linux: break;
    }
    if (*entry) info.java = java::JavaArchiveChoice{(*entry)->file, (*entry)->sha256};
  }
  return info;
}

}  // namespace tarvelin::minecraft
