/*
 * Rebuilds the text a signed request should have been signed over and checks the Ed25519 signature
 * against it. signature_fault goes from cheap to costly: each header present once, then the form
 * of each value, then the verification over received_canonical_text. It answers the first fault
 * found, so later steps may rely on what earlier ones established. The service double calls
 * carries_signature first to decide whether a request is checked at all.
 */
#include "support/request_signature.hpp"

#include <array>
#include <openssl/sha.h>

#include "support/test_ed25519.hpp"

namespace tarvelin::test {
namespace {

constexpr const char* kHeaders[] = {"X-TL-Key", "X-TL-Ts", "X-TL-Nonce", "X-TL-Sig"};

std::string body_digest_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// An empty string fails, so a header with no value is refused as malformed.
bool all_of(std::string_view s, std::string_view allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_url(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // A lone last character holds only 6 bits, too few for a byte, so no byte string encodes to such
  // a length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    // Older bits may fall off the top of the accumulator: at most 6 are still pending when a
    // character adds its own 6.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // one text per byte string
  return out;
}

// One header is enough, so a half-signed request is checked and refused instead of passing as
// unsigned.
bool carries_signature(const RecordedRequest& request) {
  for (const char* name : kHeaders) {
    if (request.header(name)) return true;
  }
  return false;
}

std::optional<std::string> received_canonical_text(const RecordedRequest& request) {
  const auto ts = request.header("X-TL-Ts");
  const auto nonce = request.header("X-TL-Nonce");
  if (!ts || !nonce) return std::nullopt;
  return "tl-v1\n" + request.method + "\n" + request.target + "\n" + *ts + "\n" + *nonce + "\n" +
         body_digest_hex(request.body);
}

std::optional<std::string> signature_fault(const RecordedRequest& request) {
  // Must come first: the header values are dereferenced below without another test, and a repeated
  // header would leave open which value was signed.
  for (const char* name : kHeaders) {
    if (request.headers.count(name) != 1) return std::string(name) + " missing or repeated";
  }
  const std::string ts = *request.header("X-TL-Ts");
  const std::string nonce = *request.header("X-TL-Nonce");
  if (!all_of(ts, "0123456789") || ts.size() > 20) return "X-TL-Ts is not decimal seconds";
  if (nonce.size() != 32 || !all_of(nonce, "0123456789abcdef")) return "X-TL-Nonce is not 32 lower-case hex digits";
  const auto key = decode_base64_url(*request.header("X-TL-Key"));
  if (!key || key->size() != 32) return "X-TL-Key is not a 32-byte key in URL-safe Base64";
  const auto sig = decode_base64_url(*request.header("X-TL-Sig"));
  if (!sig || sig->size() != 64) return "X-TL-Sig is not a 64-byte signature in URL-safe Base64";
  Bytes32 public_key{};
  Bytes64 signature{};
  std::copy(key->begin(), key->end(), public_key.begin());
  std::copy(sig->begin(), sig->end(), signature.begin());
  // The canonical text exists here, since both headers it needs were found above.
  if (!lenient_verify(public_key, *received_canonical_text(request), signature)) return "signature does not verify";
  return std::nullopt;
}

}  // namespace tarvelin::test
