#pragma once
// BLAKE3 hashing: incremental hasher, one-shot helpers, keyed hashing, key derivation and
// extendable output.
//
// A `Hasher` is a plain value: copy it to fork a hash, finalize it as often as you like (finalizing
// does not change it). Not thread-safe; use one per thread. Whole 1 KiB chunks given to `update`
// in one call are hashed many at a time with the widest vector unit the processor offers, so feed
// large slices (a 256 KiB read buffer is ideal) rather than many small ones.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvelin::blake3 {

inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;

using Digest = std::array<std::uint8_t, kOutLen>;

class Hasher {
 public:
  Hasher();
  // Keyed hashing (a MAC) with a 32-byte key.
  static Hasher keyed(std::span<const std::uint8_t, kKeyLen> key);
  // Key derivation: the hasher that turns key material into a key for this context text.
  static Hasher derive_key(std::string_view context);

  void update(const void* data, std::size_t size);
  void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }
  void update(std::string_view text) { update(text.data(), text.size()); }

  // The 32-byte digest of everything fed so far.
  Digest finalize() const;
  // Extendable output: fills `out` with the output stream starting at byte `offset`
  // (its first 32 bytes at offset 0 are the digest).
  void finalize(std::span<std::uint8_t> out, std::uint64_t offset = 0) const;

  // Back to the empty state, keeping the key and mode.
  void reset();

 private:
  struct Chunk {
    std::uint32_t cv[8];
    std::uint64_t counter;
    std::uint8_t buf[kBlockLen];
    std::uint8_t buf_len;
    std::uint8_t blocks_done;
    std::size_t len() const { return kBlockLen * blocks_done + buf_len; }
  };
  struct Node;  // a compression input waiting for its final flags

  Hasher(const std::uint32_t key[8], std::uint8_t flags);
  void start_chunk(std::uint64_t counter);
  void feed_chunk(const std::uint8_t* data, std::size_t size);
  void chunk_cv(std::uint32_t out[8]) const;
  Node chunk_node() const;
  Node root_node() const;
  void push_cv(const std::uint32_t cv[8], std::uint64_t chunk_counter);
  void merge_stack(std::uint64_t total_chunks);
  void hash_subtree(const std::uint8_t* data, std::size_t chunks, std::uint64_t counter);

  std::uint32_t key_[8];
  std::uint8_t flags_;
  Chunk chunk_;
  // One chaining value per level of the tree: 2^64 bytes are at most 54 levels of chunks.
  std::uint8_t stack_len_ = 0;
  std::uint32_t stack_[54][8];
};

// One-shot helpers.
Digest hash(const void* data, std::size_t size);
inline Digest hash(std::string_view text) { return hash(text.data(), text.size()); }
Digest keyed_hash(std::span<const std::uint8_t, kKeyLen> key, const void* data, std::size_t size);
std::array<std::uint8_t, kKeyLen> derive_key(std::string_view context, const void* material,
                                             std::size_t size);

// Name of the vector unit that hashes many chunks at once ("avx512", "avx2", "sse41" or
// "portable"), for benchmarks and diagnostics.
std::string_view active_kernel();

}  // namespace tarvelin::blake3
