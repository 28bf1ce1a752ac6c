#pragma once
// What the Java runtime stage needs of the signed build index.
#include <optional>

#include "java/download.hpp"
#include "minecraft/index.hpp"

namespace tarvelin::minecraft {

// The launch's build index as the Java stage sees it (the download base and this system's
// java entry); none without an index.
std::optional<java::JavaIndexInfo> java_index_info(const IndexV3* index);

}  // namespace tarvelin::minecraft
