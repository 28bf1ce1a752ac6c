#pragma once
// The maker's telemetry receiver for tests: an RSA-2048 key pair made at test time whose
// public half the launcher is given (PEM SubjectPublicKeyInfo), and the opening of the
// envelope the launcher posts to "/api/telemetry": RSA-OAEP (SHA-256, MGF1-SHA-256, empty
// label) unwraps the 32-byte AES key, which opens "data" (AES-256-GCM ciphertext with its
// 16-byte tag, hexadecimal) with the 12-byte nonce of "iv" and no associated data.
//
// Making the key takes a noticeable fraction of a second, so only tests of telemetry make one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::test {

class TelemetryKey {
 public:
  TelemetryKey();  // throws std::runtime_error when OpenSSL fails
  TelemetryKey(const TelemetryKey&) = default;  // copies share the key

  std::string public_pem() const;

  // The plaintext event inside an envelope (the request body), or why it does not open.
  Result<std::string> open(std::string_view envelope_json) const;

  // What the launcher does, for tests of the receiver itself: an envelope for `plaintext`.
  std::string seal(std::string_view plaintext) const;

 private:
  std::shared_ptr<void> key_;  // EVP_PKEY
};

class ServiceDouble;

// The maker's receiver at "/api/telemetry" on the double's API host: every envelope posted
// there is kept and the route answers `status` (200 unless set) at once; the envelopes are
// opened with `key` when a test asks for the events, so opening a large crash report never
// counts against the sender's time limit. Both the inbox and the double may go first; the
// route keeps what it records alive.
class TelemetryInbox {
 public:
  TelemetryInbox(ServiceDouble& svc, const TelemetryKey& key, int status = 200);

  // The status later posts are answered with.
  void answer(int status);

  // Plaintext events of the envelopes that opened, in arrival order.
  std::vector<std::string> events() const;
  // Why envelopes did not open, in arrival order.
  std::vector<std::string> refusals() const;
  // The request bodies as posted.
  std::vector<std::string> bodies() const;
  // Posts seen, opened or not.
  std::size_t posts() const;
  // Waits until `posts()` reaches `n`; false when `timeout` passes first.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    int status = 200;
    std::vector<std::string> bodies;
  };

 private:
  TelemetryKey key_;
  std::shared_ptr<State> state_;
};

}  // namespace tarvelin::test
