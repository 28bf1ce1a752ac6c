#pragma once
// Digests of files on disk: the SHA-256 of a file, and whether a file matches an expected digest
// written as "b3:" plus BLAKE3, as SHA-256 (64 hex digits) or as SHA-1 (40 hex digits).
//
// Both read the file in 256 KiB pieces through one buffer per call, so memory use does not grow
// with the file. They block while reading: asynchronous callers run them on the runtime's pool
// for blocking work. Errors are the operating system's text, e.g.
// "No such file or directory (os error 2)"; a named pipe or a device is refused with
// "Not a regular file" instead of being waited on. Thread-safe.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/digest.hpp"
#include "core/result.hpp"
#include "platform/file_entries.hpp"

namespace tarvelin::utils {

// Size of every read.
inline constexpr std::size_t kHashReadSize = 256 * 1024;

// The file's SHA-256 as 64 lower-case hexadecimal digits, or the error of opening or reading it.
Result<std::string> sha256_file(const std::filesystem::path& path);

// A digest together with what the descriptor it was read from looked like just before and just
// after the read: equal looks mean the digest belongs to that one, unchanged file.
struct StampedDigest {
  std::array<char, 64> sha256;  // lower-case hexadecimal digits
  platform::EntryStatus before;
  platform::EntryStatus after;
};
Result<StampedDigest> sha256_file_stamped(const std::filesystem::path& path);
// The same for a path in the system's own form (see `platform::open_file`).
Result<StampedDigest> sha256_file_stamped(const char* path);
// The same for the entry `name` of the open folder `folder`, without walking the folder's path
// again; a link there is not followed (it fails).
// `opened`, when given, receives what the descriptor looked like once the entry was open, even
// when it is no file or its read fails; it stays empty when the entry could not be opened.
Result<StampedDigest> sha256_file_stamped_at(const platform::File& folder, const char* name,
                                             std::optional<platform::EntryStatus>* opened = nullptr);

// The algorithm of an expected digest written in hexadecimal, as `verify_file_digest` reads it
// (surrounding white space dropped; 64 digits SHA-256, 40 SHA-1); none for "b3:" and for any
// other form.
std::optional<digest::Algorithm> hex_digest_algorithm(std::string_view expected);

// Whether the file's digest equals `expected`. A path whose metadata cannot be read answers
// false; an expected text in no known notation answers false (the file is still opened); an
// error of opening or reading the file is answered as that error.
Result<bool> verify_file_digest(const std::filesystem::path& path, std::string_view expected);

}  // namespace tarvelin::utils
