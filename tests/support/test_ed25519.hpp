#pragma once
// Ed25519 key pairs made at test time, and hand-made signatures that a lenient verifier would
// accept but a strict one must refuse.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::test {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh random key pair

  const Bytes32& public_key() const { return public_; }
  std::string public_key_base64() const;

  Bytes64 sign(std::string_view message) const;
  std::string sign_base64(std::string_view message) const;

  // A signature with R the identity point and S = H(R || A || M) * a mod L: it satisfies the
  // cofactorless equation S*B = R + H*A, so only a small-order check on R refuses it.
  Bytes64 sign_with_identity_r(std::string_view message) const;

 private:
  Bytes32 seed_{};
  Bytes32 public_{};
};

// Adds the group order L to the scalar half of a signature (S + L still fits in 32 bytes).
Bytes64 add_group_order_to_s(const Bytes64& signature);

// The point P + (0, -1), that is (-x, -y), of an encoded point P with x != 0: of mixed order
// when P is a real public key.
Bytes32 add_order_two_point(const Bytes32& encoding);

Bytes32 bytes32_from_hex(std::string_view hex);
std::string base64_of(const std::uint8_t* data, std::size_t size);
template <std::size_t N>
std::string base64_of(const std::array<std::uint8_t, N>& bytes) {
  return base64_of(bytes.data(), N);
}

// Plain library verification without our extra rules, to show a crafted case has teeth.
bool lenient_verify(const Bytes32& public_key, std::string_view message, const Bytes64& signature);

}  // namespace tarvelin::test
