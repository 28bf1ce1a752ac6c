#pragma once
// Writes small ZIP archives (jars) at test time, entries in the order given.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvelin::test {

struct ZipEntry {
  enum class Type { File, Folder, Link };
  std::string name;      // stored as given, backslashes and all
  std::string content;   // file data, or a link's target
  Type type = Type::File;
};

// Throws std::runtime_error when the archive cannot be written.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace tarvelin::test
