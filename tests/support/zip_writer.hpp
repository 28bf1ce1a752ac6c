#pragma once
// A small ZIP writer for test fixtures: stored, Deflate, bzip2 and Zstandard entries (libarchive
// reads Zstandard ZIP entries but cannot write them), Unix modes for link entries, and a way
// to spoil an entry's CRC. Everything is built in memory and written in one go.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvelin::test {

enum class ZipMethod : std::uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93 };

struct ZipEntry {
  std::string name;
  std::string data;
  ZipMethod method = ZipMethod::deflate;
  std::uint32_t unix_mode = 0;  // 0: a plain file (or a folder for a name ending in "/")
  bool bad_crc = false;         // store a CRC that does not match the data
};

// The archive's bytes, entries in the given order in both the local headers and the central
// directory.
std::string zip_bytes(const std::vector<ZipEntry>& entries);
// Writes zip_bytes to `path`.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace tarvelin::test
