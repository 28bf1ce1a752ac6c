#pragma once
// Java runtime archives made at test time: tar.gz or ZIP files written with libarchive from a
// list of entries, and the usual runtime whose bin/java is the fake_java test program.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvelin::test {

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink };
  std::string name{};      // written as given, hostile names included
  Kind kind = Kind::file;
  std::string data{};      // file contents
  std::string link{};      // symlink or hardlink target
  unsigned mode = 0644;
};

enum class ArchiveFormat { tar_gz, zip };

// Writes the entries to `path` in the given format.
void write_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<ArchiveEntry>& entries);

// The bytes of the built fake_java program.
const std::string& fake_java_bytes();

// A runtime's entries under `top` ("" puts bin/java at the archive's top): folders, bin/java
// (the fake program, mode 0755), a release file, and "fake_vendor" when `other_vendor`.
std::vector<ArchiveEntry> runtime_entries(const std::string& top = "jdk-21.0.11+10-jre", bool other_vendor = false);

}  // namespace tarvelin::test
