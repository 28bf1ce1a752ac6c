#pragma once
// Message digests of bytes in memory (MD5, SHA-1, SHA-256, SHA-512) through OpenSSL, an
// incremental hasher for streams, and lower-case hexadecimal text.
//
// Everything here is thread-safe; a `Hasher` itself belongs to one thread at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::digest {

enum class Algorithm { Md5, Sha1, Sha256, Sha512 };

// Size of the algorithm's digest in bytes.
std::size_t digest_size(Algorithm algorithm);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Incremental hashing. Move-only; `finish` may be called once, after which the hasher is spent.
class Hasher {
 public:
  explicit Hasher(Algorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  std::vector<std::uint8_t> finish();
  std::string finish_hex();
  // Writes the digest into `out` (at least `digest_size` bytes); then `restart` makes the
  // hasher ready for the next input without allocating, so one hasher per thread can serve a
  // run of many files.
  void finish_into(std::span<std::uint8_t> out);
  void restart();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::array<std::uint8_t, 64> sha512(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

}  // namespace tarvelin::digest
