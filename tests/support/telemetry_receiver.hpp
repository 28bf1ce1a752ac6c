#pragma once
// The maker's telemetry receiver for tests: an RSA-2048 key pair made at test time whose
// public half the launcher is given (PEM SubjectPublicKeyInfo), and the opening of the
// envelope the launcher posts to "/api/telemetry": RSA-OAEP (SHA-256, MGF1-SHA-256, empty
// label) unwraps the 32-byte AES key, which opens "data" (AES-256-GCM ciphertext with its
// 16-byte tag, hexadecimal) with the 12-byte nonce of "iv" and no associated data.
//
// Making the key takes a noticeable fraction of a second, so only tests of telemetry make one.
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tarvelin::test {

class TelemetryKey {
 public:
  TelemetryKey();  // throws std::runtime_error when OpenSSL fails

  std::string public_pem() const;

  // The plaintext event inside an envelope (the request body), or why it does not open.
  Result<std::string> open(std::string_view envelope_json) const;

  // What the launcher does, for tests of the receiver itself: an envelope for `plaintext`.
  std::string seal(std::string_view plaintext) const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

}  // namespace tarvelin::test
