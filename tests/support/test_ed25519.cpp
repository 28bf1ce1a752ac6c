/*
 * Makes Ed25519 keys and signatures through OpenSSL, and builds by big-number arithmetic the odd
 * signatures and points that the library's signer would not produce. A key object holds just the
 * seed and the public half derived from it; signing rebuilds the OpenSSL key from the seed, while
 * the identity-R path hashes the seed itself to reach the secret scalar. Numbers cross between
 * byte arrays and BIGNUMs in little-endian order, as Ed25519 encodes them. Failed steps throw
 * through require(), but lenient_verify() answers false.
 */
#include "support/test_ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/base64.hpp"

namespace tarvelin::test {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

Bn bn_le(const std::uint8_t* data, std::size_t size) {
  return Bn(BN_lebin2bn(data, static_cast<int>(size), nullptr), &BN_free);
}

Bn group_order() {
  BIGNUM* n = nullptr;
  // BN_dec2bn allocates the number because n is null; the returned Bn then owns it.
  BN_dec2bn(&n, "7237005577332262213973186563042994240857116359379907606001950938285454250989");
  return Bn(n, &BN_free);
}

std::array<std::uint8_t, 64> sha512(const std::vector<std::uint8_t>& data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int size = 0;
  require(EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha512(), nullptr) == 1, "sha512");
  return out;
}

}  // namespace

TestSigningKey::TestSigningKey() {
  require(RAND_bytes(seed_.data(), static_cast<int>(seed_.size())) == 1, "random seed");
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()), &EVP_PKEY_free);
  require(key != nullptr, "private key");
  std::size_t size = public_.size();
  require(EVP_PKEY_get_raw_public_key(key.get(), public_.data(), &size) == 1 && size == 32, "public key");
}

std::string TestSigningKey::public_key_base64() const { return base64_of(public_); }

Bytes64 TestSigningKey::sign(std::string_view message) const {
  PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()), &EVP_PKEY_free);
  MdCtx md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a separate
  // digest here.
  require(key && md && EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1, "sign init");
  Bytes64 sig{};
  std::size_t size = sig.size();
  require(EVP_DigestSign(md.get(), sig.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1 && size == 64,
          "sign");
  return sig;
}

std::string TestSigningKey::sign_base64(std::string_view message) const { return base64_of(sign(message)); }

Bytes64 TestSigningKey::sign_with_identity_r(std::string_view message) const {
  // The secret scalar a: the clamped first half of SHA-512 of the seed.
  auto expanded = sha512(std::vector<std::uint8_t>(seed_.begin(), seed_.end()));
  // Clamping clears the low three bits, clears bit 255 and sets bit 254. A first byte of 0xff
  // becomes 0xf8; a last byte of 0x00 becomes 0x40 and one of 0xff becomes 0x7f.
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;

  Bytes64 sig{};
  sig[0] = 1;  // the identity point (0, 1)
  // The hash input is R, then the public key, then the message. R must already be in sig here,
  // because a verifier hashes the R it finds in the signature.
  std::vector<std::uint8_t> hashed(sig.begin(), sig.begin() + 32);
  hashed.insert(hashed.end(), public_.begin(), public_.end());
  hashed.insert(hashed.end(), message.begin(), message.end());
  const auto h_bytes = sha512(hashed);

  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
  Bn h = bn_le(h_bytes.data(), h_bytes.size());
  Bn a = bn_le(expanded.data(), 32);
  Bn s(BN_new(), &BN_free);
  Bn l = group_order();
  // The product is reduced mod L, so S is in the canonical range and a check on the size of S does
  // not refuse this signature.
  require(BN_mod_mul(s.get(), h.get(), a.get(), l.get(), ctx.get()) == 1, "scalar");
  // Padding to 32 bytes keeps S in its fixed place even when its high bytes are zero.
  require(BN_bn2lebinpad(s.get(), sig.data() + 32, 32) == 32, "scalar bytes");
  return sig;
}

// L times the base point is the identity, so S + L satisfies the same verification equation as S;
// what gives it away is that it is no longer below L. The R half is copied unchanged.
Bytes64 add_group_order_to_s(const Bytes64& signature) {
  Bn s = bn_le(signature.data() + 32, 32);
  Bn l = group_order();
  require(BN_add(s.get(), s.get(), l.get()) == 1, "add");
  Bytes64 out = signature;
  require(BN_bn2lebinpad(s.get(), out.data() + 32, 32) == 32, "scalar bytes");
  return out;
}

Bytes32 add_order_two_point(const Bytes32& encoding) {
  Bytes32 bytes = encoding;
  const bool x_odd = (bytes[31] & 0x80) != 0;
  // The top bit of the last byte carries the parity of x, not part of y. Left in place it would
  // make y too large by 2^255.
  bytes[31] &= 0x7f;
  Bn y = bn_le(bytes.data(), bytes.size());
  BIGNUM* p = nullptr;
  BN_dec2bn(&p, "57896044618658097711785492504343953926634992332820282019728792003956564819949");
  Bn prime(p, &BN_free);
  require(BN_sub(y.get(), prime.get(), y.get()) == 1, "negate");
  Bytes32 out{};
  require(BN_bn2lebinpad(y.get(), out.data(), 32) == 32, "point bytes");
  // The field prime is odd, so x and p - x differ in parity: x = 4 is even and p - 4 is odd. The
  // bit is still clear here, as p - y is below 2^255.
  if (!x_odd) out[31] |= 0x80;  // -x has the other parity
  return out;
}

Bytes32 bytes32_from_hex(std::string_view hex) {
  require(hex.size() == 64, "hex length");
  Bytes32 out{};
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

std::string base64_of(const std::uint8_t* data, std::size_t size) {
  return base64::encode(std::span<const std::uint8_t>(data, size));
}

bool lenient_verify(const Bytes32& public_key, std::string_view message, const Bytes64& signature) {
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
           &EVP_PKEY_free);
  MdCtx md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // EVP_DigestVerify can return a negative value on error, so the result is compared with 1
  // instead of being used as a truth value.
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tarvelin::test
