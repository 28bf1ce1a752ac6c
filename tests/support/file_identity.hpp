#pragma once
// Which file sits at a name, to tell "left as it was" from "replaced" or "written to".
#include <cstdint>
#include <filesystem>

namespace tarvelin::test {

// The entry at a name (a link is not followed) and when it was last written: an unchanged
// identity means the file was neither replaced nor written to. All zero when nothing is there.
struct FileIdentity {
  bool regular = false;
  bool link = false;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity identity_of(const std::filesystem::path& path);

}  // namespace tarvelin::test
