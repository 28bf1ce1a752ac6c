#pragma once
// The sealed form every telemetry event travels in: a fresh AES-256-GCM key and nonce
// encrypt the plaintext event, RSA-OAEP (SHA-256, MGF1-SHA-256, empty label) wraps the key
// for the maker's public key, and the three results go out as lower-case hexadecimal in one
// compact JSON object whose keys stand in byte order:
//
//   {"client":{"product":"Tarvelin Launcher","version":"v7.0.0"},"data":"…","encrypted_key":"…",
//    "iv":"…","protection":{"content_algorithm":"AES-256-GCM","key_algorithm":"RSA-OAEP-SHA256"},
//    "schema":"tarvelin.telemetry.v1"}
//
// "data" is the ciphertext followed by its 16-byte tag. Key and nonce are drawn anew on
// every call and never leave this function in the clear. Pure apart from the random
// generator; any thread.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::utils {

// Lower-case hexadecimal of `bytes` appended to `out`.
void append_hex(std::string& out, std::string_view bytes);

// The request body for `plaintext`, encrypted to the RSA SubjectPublicKeyInfo in `public_pem`.
// Fails when the key does not parse as RSA, is too small for OAEP with SHA-256 and a 32-byte
// message, or the random generator or a cipher fails.
Result<std::string> seal_telemetry(std::string_view plaintext, std::string_view public_pem);

}  // namespace tarvelin::utils
