#pragma once
// Reading a file through a read-only mapping of it instead of copying it into a buffer: for
// hashing large files, where the copy costs as much as a fast hash.
//
// A mapped file that another program cuts short makes the pages past its new end fault (on
// Linux a SIGBUS, which would end the process). The reader turns such a fault on its own
// mapping into an answer: the rest of the mapping reads as zeros and the read answers that the
// file shrank, so the caller reads the file afresh the ordinary way. Faults anywhere else go on
// to whatever handled them before. Blocking; any thread may call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/files.hpp"

namespace tarvelin::platform {

// Hands the bytes of the regular file `file` from its start to `sink`, in order, in pieces of
// at most `piece` bytes, straight from a mapping. Answers how many bytes were handed over: the
// size the file had when it was mapped (a file that grew since has more to read from there).
// Answers nothing when the file cannot be mapped (not a regular file, empty, or on a file
// system that does not map) or shrank while it was read; what `sink` was given then is not the
// file's content.
std::optional<std::uint64_t> read_mapped(const File& file, std::size_t piece,
                                         const std::function<void(const unsigned char*, std::size_t)>& sink);

}  // namespace tarvelin::platform
