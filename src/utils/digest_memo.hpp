#pragma once
// SHA-256 digests of files that this process has computed itself, remembered in memory so a
// file that has not changed is not read again (the anticheat looks at the same folders every
// few seconds).
//
// A digest is remembered under the identity of the file it was read from: device, inode,
// size, modification time and status-change time, all taken before and after the read; when
// the two looks differ (the file changed while it was read) nothing is remembered. A write
// always moves the status-change time, and no program can set it back, so a remembered digest
// is only ever answered for the very bytes it was computed over. Nothing is read from or
// written to disk: a digest file in a folder the player controls could be forged. One entry is
// kept per (device, inode); a changed file replaces its entry.
//
// Blocking (it hashes): run it on the pool for blocking work from tasks. Thread-safe: the entries
// are spread over shards with a lock each, held for one look-up or one update, never while a
// file is read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/file_entries.hpp"
#include "utils/hash.hpp"

namespace tarvelin::utils {

// The file's digest: the remembered one while the file is unchanged, else computed with
// `sha256_file` (its errors, a pipe or device refused at once) and remembered.
Result<std::string> sha256_file_remembered(const std::filesystem::path& path);

// Always reads the file, then remembers what it found (for callers that must see the bytes
// now, whose digests later look-ups may still reuse).
Result<std::string> sha256_file_recording(const std::filesystem::path& path);
// The same for a path in the system's own form, built in a reused buffer by runs over many
// files.
Result<std::string> sha256_file_recording(const char* path);

// A run over many files on one thread that reads every file, as `sha256_file_recording` does,
// and hands what it found to the remembered digests a few hundred at a time (each shard's lock
// once for all of them), so the threads of a parallel check take no lock per file. What it
// still holds is handed over by `flush` and when it goes. One thread at a time.
class DigestRecorder {
 public:
  DigestRecorder();
  ~DigestRecorder();
  DigestRecorder(const DigestRecorder&) = delete;
  DigestRecorder& operator=(const DigestRecorder&) = delete;

  // The file's SHA-256 in 64 lower-case hexadecimal digits into `sha256`, or the error of
  // opening or reading it (a pipe or device refused at once). Nothing is allocated per file.
  Status read(const char* path, std::array<char, 64>& sha256);
  // The same for the entry `name` of the open folder `folder`; a link there fails. `opened`,
  // when given, receives what the descriptor looked like once open (even when the read then
  // fails); it stays empty when the entry could not be opened.
  Status read_at(const platform::File& folder, const char* name, std::array<char, 64>& sha256,
                 std::optional<platform::EntryStatus>* opened = nullptr);
  void flush();

 private:
  Status take(Result<StampedDigest> stamped, std::array<char, 64>& sha256);

  struct Held {
    platform::EntryStatus status;
    std::array<char, 64> sha256;
    std::uint8_t shard;  // where it goes among the remembered digests
  };
  static constexpr std::size_t kHeld = 256;
  std::vector<Held> held_;
};

// Tests only: forgets every remembered digest.
void forget_remembered_digests();

}  // namespace tarvelin::utils
