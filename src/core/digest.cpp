/*
 * Hashes bytes through OpenSSL's EVP interface, either in one call or piece by piece through a
 * context that a `Hasher` owns. Both ways share one table of fetched algorithms and send OpenSSL's
 * results through `check`, which aborts the process, so callers get a digest and no error to
 * handle. An incremental run goes from construction through updates to one finish, and `restart`
 * opens the next run.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarvelin::digest {
namespace {

// The algorithms are fetched from the provider once: an implicit fetch on every
// initialisation costs more than hashing a small input.
const EVP_MD* method(Algorithm algorithm) {
  // Indexed by the enum's value, so the order must match `Algorithm`: Sha256 is 2 and picks the
  // third entry. The fetched methods are kept for the life of the process.
  static const EVP_MD* const methods[] = {
      EVP_MD_fetch(nullptr, "MD5", nullptr),
      EVP_MD_fetch(nullptr, "SHA1", nullptr),
      EVP_MD_fetch(nullptr, "SHA256", nullptr),
      EVP_MD_fetch(nullptr, "SHA512", nullptr),
  };
  return methods[static_cast<int>(algorithm)];
}

// OpenSSL fails these calls only when memory runs out or the library is broken; neither leaves
// anything sensible to answer.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "digest: %s failed\n", what);
  std::abort();
}

// `N` has to be the algorithm's digest size: OpenSSL writes that many bytes into `out` whatever
// `N` says, and the length test comes only afterwards.
template <std::size_t N>
std::array<std::uint8_t, N> one_shot(Algorithm algorithm, std::string_view bytes) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, method(algorithm), nullptr) == 1 &&
            len == N,
        "EVP_Digest");
  return out;
}

}  // namespace

std::size_t digest_size(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::Md5: return 16;
    case Algorithm::Sha1: return 20;
    case Algorithm::Sha256: return 32;
    case Algorithm::Sha512: return 64;
  }
  return 0;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: byte 0xA7 gives 'a', then '7'.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  Algorithm algorithm;
  // Freeing a null context does nothing, so a state whose context was not created can be destroyed
  // too.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(Algorithm algorithm) : state_(std::make_unique<State>()) {
  state_->algorithm = algorithm;
  state_->ctx = EVP_MD_CTX_new();
  check(state_->ctx != nullptr, "EVP_MD_CTX_new");
  check(EVP_DigestInit_ex(state_->ctx, method(algorithm), nullptr) == 1, "EVP_DigestInit_ex");
}

Hasher::~Hasher() = default;
// Moves are defined here because `State` is incomplete in the header. A moved-from hasher holds no
// state and may only be destroyed or assigned to.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(const void* data, std::size_t size) {
  check(EVP_DigestUpdate(state_->ctx, data, size) == 1, "EVP_DigestUpdate");
}

std::vector<std::uint8_t> Hasher::finish() {
  std::vector<std::uint8_t> out(digest_size(state_->algorithm));
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(state_->ctx, out.data(), &len) == 1 && len == out.size(),
        "EVP_DigestFinal_ex");
  return out;
}

std::string Hasher::finish_hex() { return to_hex(finish()); }

// The size is tested first, so a span that is too short aborts before OpenSSL writes past it. In a
// longer span the bytes after the digest stay untouched.
void Hasher::finish_into(std::span<std::uint8_t> out) {
  unsigned int len = 0;
  check(out.size() >= digest_size(state_->algorithm) && EVP_DigestFinal_ex(state_->ctx, out.data(), &len) == 1,
        "EVP_DigestFinal_ex");
}

// The same method keeps the context's state block: OpenSSL initialises it again in place.
void Hasher::restart() {
  check(EVP_DigestInit_ex(state_->ctx, method(state_->algorithm), nullptr) == 1, "EVP_DigestInit_ex");
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) { return one_shot<32>(Algorithm::Sha256, bytes); }
std::array<std::uint8_t, 64> sha512(std::string_view bytes) { return one_shot<64>(Algorithm::Sha512, bytes); }
std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }
std::string sha1_hex(std::string_view bytes) { return to_hex(one_shot<20>(Algorithm::Sha1, bytes)); }
std::string md5_hex(std::string_view bytes) { return to_hex(one_shot<16>(Algorithm::Md5, bytes)); }

}  // namespace tarvelin::digest
