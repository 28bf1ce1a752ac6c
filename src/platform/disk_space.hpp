#pragma once
// How much room a file system has left, for work that is about to write a lot (moving the
// game folder) and should refuse before it starts rather than fail half-way.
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

}  // namespace tarvelin::platform
