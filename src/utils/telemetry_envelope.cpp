/*
 * Seals an event so that the holder of the matching private key can open it. `seal_telemetry`
 * parses the public key, draws a fresh AES key and nonce, wraps the AES key with RSA-OAEP,
 * encrypts the event with AES-256-GCM and writes the parts as hex into one JSON object. The first
 * failing stage ends the call, so a partial envelope is never returned. Calls share only a
 * constant hex table.
 */
#include "utils/telemetry_envelope.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/build_version.hpp"

namespace tarvelin::utils {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// These sizes fix the layout of the "data" value: n bytes of plaintext give n + 16 bytes of
// ciphertext and tag, written as 2n + 32 hex digits.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// OAEP with SHA-256 carries at most k - 2*32 - 2 bytes; a 32-byte message needs k >= 98.
constexpr int kSmallestModulus = 98;

// Two hexadecimal digits per byte value, so the 28-million-digit bodies of crash reports
// are written a pair at a time.
constexpr std::array<char, 512> make_hex_pairs() {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (int i = 0; i < 256; ++i) {
    pairs[2 * i] = digits[i >> 4];
    pairs[2 * i + 1] = digits[i & 15];
  }
  return pairs;
}
constexpr auto kHexPairs = make_hex_pairs();

// The BIO reads `pem` in place without copying it, so the text must stay alive until parsing ends.
// A null result stands for either a failed BIO or text that is not a public key, and the caller
// tests for it once.
KeyPtr parse_public_key(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) return KeyPtr(nullptr, &EVP_PKEY_free);
  return KeyPtr(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
}

Result<std::vector<unsigned char>> wrap_key(EVP_PKEY* key, const unsigned char* aes_key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return fail("telemetry key is not an RSA key");
  if (EVP_PKEY_get_size(key) < kSmallestModulus) return fail("telemetry key too small for OAEP");
  KeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
  // The padding options can be set only after the encrypt initialisation. The OAEP and MGF1
  // digests are both SHA-256, and unwrapping with another pair fails.
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1)
    return fail("RSA-OAEP set-up failed");
  std::size_t size = 0;
  // The first call has no output buffer and only reports the room needed, 256 bytes for a 2048-bit
  // key. The second call writes the data and sets `size` to the length used, to which the vector
  // is then cut.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, aes_key, kKeyBytes) != 1) return fail("RSA-OAEP failed");
  std::vector<unsigned char> out(size);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &size, aes_key, kKeyBytes) != 1) return fail("RSA-OAEP failed");
  out.resize(size);
  return out;
}

// Ciphertext and tag of `plaintext` under key and nonce. GCM takes lengths as int, so
// large inputs go through in chunks.
Result<std::string> gcm_encrypt(std::string_view plaintext, const unsigned char* key, const unsigned char* nonce) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The order matters: the cipher first, then the nonce length, then key and nonce, because the
  // length must be in place when the nonce is read.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) != 1)
    return fail("AES-256-GCM set-up failed");
  // The ciphertext is as long as the plaintext, with the tag directly behind it. An empty
  // plaintext skips the loop and yields the 16-byte tag alone.
  std::string out(plaintext.size() + kTagBytes, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
  std::size_t done = 0;
  constexpr std::size_t kChunk = 1u << 30;
  while (done < plaintext.size()) {
    const int chunk = static_cast<int>(std::min(kChunk, plaintext.size() - done));
    int written = 0;
    // GCM holds nothing back between updates, so each call must write exactly what it read. That
    // lets `done` serve as the offset into both input and output.
    if (EVP_EncryptUpdate(ctx.get(), o + done, &written, in + done, chunk) != 1 || written != chunk)
      return fail("AES-256-GCM failed");
    done += static_cast<std::size_t>(chunk);
  }
  int tail = 0;
  // The tag exists only after the final step. That step adds no bytes in GCM, so the tag goes
  // right after the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), o + done, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), o + plaintext.size()) != 1)
    return fail("AES-256-GCM failed");
  return out;
}

}  // namespace

// Grows the string once and then writes through a pointer taken after the resize, which may move
// the buffer. For the same reason `bytes` must not be a view into `out`.
void append_hex(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  char* o = out.data() + start;
  // Reading each byte as unsigned keeps the index within the table: byte 0xAF gives 2 * 175 = 350,
  // where "af" stands. As a signed char it would be negative.
  for (unsigned char b : bytes) {
    o[0] = kHexPairs[2 * b];
    o[1] = kHexPairs[2 * b + 1];
    o += 2;
  }
}

Result<std::string> seal_telemetry(std::string_view plaintext, std::string_view public_pem) {
  KeyPtr key = parse_public_key(public_pem);
  if (!key) return fail("telemetry key does not parse");

  unsigned char aes_key[kKeyBytes];
  unsigned char nonce[kNonceBytes];
  // Key and nonce are drawn anew for each envelope, which keeps GCM's rule that a nonce must not
  // repeat under the same key.
  if (RAND_bytes(aes_key, sizeof aes_key) != 1 || RAND_bytes(nonce, sizeof nonce) != 1)
    return fail("random generator failed");
  // Clears the AES key on every return below, including the failing ones. `OPENSSL_cleanse` is
  // used because a plain memset of an array about to go out of scope may be optimised away.
  struct Wipe {
    unsigned char* p;
    ~Wipe() { OPENSSL_cleanse(p, kKeyBytes); }
  } wipe{aes_key};

  auto wrapped = wrap_key(key.get(), aes_key);
  if (!wrapped) return fail(wrapped.error());
  auto sealed = gcm_encrypt(plaintext, aes_key, nonce);
  if (!sealed) return fail(sealed.error());

  // The JSON is joined from fixed pieces without escaping. That works because the inserted values
  // are hex digits and the version tag, so the tag must not contain a quote or a backslash.
  static constexpr std::string_view kProduct = R"({"client":{"product":"Tarvelin Launcher","version":")";
  static constexpr std::string_view kData = R"("},"data":")";
  static constexpr std::string_view kTail =
      R"(","protection":{"content_algorithm":"AES-256-GCM","key_algorithm":"RSA-OAEP-SHA256"},"schema":"tarvelin.telemetry.v1"})";
  std::string body;
  // The spare 32 bytes cover the two separators not named in the sum, 19 characters before the
  // wrapped key and 8 before the nonce, so the body is built without a reallocation.
  body.reserve(kProduct.size() + kLauncherVersionTag.size() + kData.size() + 2 * sealed->size() + 2 * wrapped->size() + 2 * kNonceBytes + kTail.size() + 32);
  body.append(kProduct).append(kLauncherVersionTag).append(kData);
  append_hex(body, *sealed);
  body += R"(","encrypted_key":")";
  append_hex(body, std::string_view(reinterpret_cast<const char*>(wrapped->data()), wrapped->size()));
  body += R"(","iv":")";
  append_hex(body, std::string_view(reinterpret_cast<const char*>(nonce), kNonceBytes));
  body += kTail;
  return body;
}

}  // namespace tarvelin::utils
