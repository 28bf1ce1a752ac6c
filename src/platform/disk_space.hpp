#pragma once
// What work that writes a lot (moving the game folder) needs of the disk: how much room a
// file system has left, so it can refuse before it starts rather than fail half-way, and a
// flush of what it wrote before the originals are deleted.
//
// The figure is what an ordinary (unprivileged) program may still write: on Linux the
// statvfs "available" blocks, not the free blocks kept for the super-user. It is a snapshot;
// other programs may use the room before the caller does. Any thread may call it; it reads
// the file system's figures only and creates nothing.
#include <cstdint>
#include <filesystem>

#include "core/result.hpp"

namespace tarvelin::platform {

// Bytes free for the caller on the file system that holds `path` (an existing file or
// folder). Errors: the operating system's text ("No such file or directory (os error 2)").
Result<std::uint64_t> available_disk_bytes(const std::filesystem::path& path);

// Writes everything still held in memory for the file system that holds the folder `path`
// to the disk, and waits for it. Errors: the operating system's text.
Status flush_file_system(const std::filesystem::path& path);

}  // namespace tarvelin::platform
