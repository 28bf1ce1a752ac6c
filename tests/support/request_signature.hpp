#pragma once
// The maker's check of a signed request, for the service double: the installation key in
// X-TL-Key, the time stamp, the nonce and the Ed25519 signature in X-TL-Sig over
//   "tl-v1" \n METHOD \n target-as-sent \n X-TL-Ts \n X-TL-Nonce \n sha256-hex(body)
// where the target is the path and query exactly as they arrived.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/service_double.hpp"

namespace tarvelin::test {

// Whether the request carries any of the four signature headers.
bool carries_signature(const RecordedRequest& request);

// Why the request's signature does not hold (a missing or malformed header, a signature that
// does not verify), or none when it holds.
std::optional<std::string> signature_fault(const RecordedRequest& request);

// The canonical text the service rebuilds from what it received (none without X-TL-Ts or
// X-TL-Nonce).
std::optional<std::string> received_canonical_text(const RecordedRequest& request);

// URL-safe Base64 without padding; none for any other form.
std::optional<std::vector<std::uint8_t>> decode_base64_url(std::string_view text);

}  // namespace tarvelin::test
