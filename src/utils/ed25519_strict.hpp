#pragma once
// Ed25519 verification (pure Ed25519 with SHA-512, no context) that accepts exactly one
// signature per key and message: on top of the library's check it refuses a scalar S at or above
// the group order, point encodings whose y is not below the field prime, points off the curve,
// and keys or R values of small order, whose signatures could be forged or replayed.
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvelin::ed25519 {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// True when the 32 bytes are the canonical encoding of a point of the curve.
bool is_curve_point(std::span<const std::uint8_t, 32> encoding);

// True when the 32 bytes encode a point of the curve whose order divides 8.
bool is_small_order_point(std::span<const std::uint8_t, 32> encoding);

// True when the little-endian scalar is below the group order L = 2^252 + 277423...493.
bool is_canonical_scalar(std::span<const std::uint8_t, 32> scalar);

// Strict verification of `signature` over `message` with `public_key`.
bool verify_strict(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                   std::span<const std::uint8_t, 64> signature);

}  // namespace tarvelin::ed25519
