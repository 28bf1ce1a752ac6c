/*
 * Checks Ed25519 signatures by matching a parsed signature record with a keyring entry. The
 * document check and the release check both parse the record, refuse an unsupported algorithm and
 * then pass the signed bytes to `verify_with_keyring`, which does the cryptographic part. A
 * document is signed as it stands. A release is signed through a short message holding its name
 * and digest, so its contents can be hashed before the check. The name and version of a release
 * are compared before any key is tried.
 */
#include "utils/signing.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <span>

#include "core/base64.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "utils/ed25519_strict.hpp"

namespace tarvelin {
namespace {

using text::trim;

// Writes the high half of each byte first and keeps leading zeros, so byte 10 becomes "0a" and the
// result has 64 digits.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool signature_alg_supported(std::string_view alg) { return alg.empty() || alg == "ed25519"; }

Result<std::string> verify_with_keyring(const Keyring& keyring, std::string_view message,
                                        std::string_view key_id, std::string_view signature) {
  auto sig = base64::decode(trim(signature));
  if (!sig) return fail(cat("подпись не base64: ", sig.error()));
  // The length must be settled before the fixed-size span below is made, because the span takes 64
  // readable bytes for granted. The key gets the same treatment with 32 bytes.
  if (sig->size() != ed25519::kSignatureSize) return fail("подпись должна быть 64 байта");
  const std::span<const std::uint8_t, 64> sig_bytes(sig->data(), 64);

  const std::string_view kid = trim(key_id);
  bool selected = false;
  for (const SigningKeyEntry& entry : keyring) {
    // An empty key id lets every entry through. Otherwise each entry with that exact id is tried,
    // so two entries may share an id. Only the requested id is trimmed, not the entry's own.
    if (!kid.empty() && entry.kid != kid) continue;
    // Set before the key is decoded, so a known id whose key is malformed ends in "did not verify"
    // and not in "unknown key".
    selected = true;
    // A malformed entry is skipped without a word: it can only make "did not verify" likelier.
    auto key = base64::decode(trim(entry.key));
    if (!key || key->size() != ed25519::kPublicKeySize) continue;
    // A key that is not a point of the curve never verifies, which is the same as skipping it.
    const std::span<const std::uint8_t, 32> key_bytes(key->data(), 32);
    if (ed25519::verify_strict(key_bytes, message, sig_bytes)) return entry.kid;
  }
  if (!selected) return fail(cat("неизвестный ключ подписи «", kid, "»"));
  return fail("подпись не сошлась");
}

Result<std::string> verify_detached_signature(const Keyring& keyring, std::string_view document,
                                              std::string_view signature_file) {
  auto record = json::read<DetachedSignature>(signature_file);
  if (!record) return fail(cat("файл подписи не разобран: ", record.error()));
  if (!signature_alg_supported(record->alg)) return fail(cat("алгоритм ", record->alg, " не поддерживается"));
  return verify_with_keyring(keyring, document, record->kid, record->sig);
}

namespace {

// The signature covers this text byte for byte. An upper-case digest or an added line feed would
// make a genuine signature fail.
std::string release_message_of_digest(std::string_view file_name, std::string_view contents_sha256) {
  return cat("tl-release-v1\n", file_name, "\n", contents_sha256);
}

}  // namespace

std::string build_release_message(std::string_view file_name, std::string_view contents) {
  return release_message_of_digest(file_name, sha256_hex(contents));
}

// Looks at every occurrence, because an early one may sit inside a longer number. For version
// "1.2.3" in "app-11.2.3-1.2.3.exe", the first hit follows a digit and is passed over, and the
// second follows "-" and counts.
bool contains_version_token(std::string_view name, std::string_view version) {
  // An empty version would be found in every name. A tag of just "v" comes here as empty once its
  // prefix is removed.
  if (version.empty()) return false;
  for (std::size_t p = name.find(version); p != std::string_view::npos; p = name.find(version, p + 1)) {
    const std::size_t e = p + version.size();
    const bool clean_start = p == 0 || !(is_ascii_digit(name[p - 1]) || name[p - 1] == '.');
    const bool clean_end = e == name.size() ||
                           (!is_ascii_digit(name[e]) && !(name[e] == '.' && e + 1 < name.size() &&
                                                          is_ascii_digit(name[e + 1])));
    if (clean_start && clean_end) return true;
  }
  return false;
}

Result<std::string> verify_release_signature(std::string_view signature_file, std::string_view asset_name,
                                             std::string_view tag, std::string_view contents) {
  return verify_release_digest(signature_file, asset_name, tag, sha256_hex(contents));
}

Result<std::string> verify_release_digest(std::string_view signature_file, std::string_view asset_name,
                                          std::string_view tag, std::string_view contents_sha256) {
  auto record = json::read<ReleaseSignature>(signature_file);
  if (!record) return fail(cat("файл подписи не разобран: ", record.error()));
  if (!signature_alg_supported(record->alg)) return fail(cat("алгоритм ", record->alg, " не поддерживается"));
  // The message verified below is built from `asset_name`, so the signature itself covers the
  // name. This comparison gives a mismatch its own error text before any key is tried.
  if (record->file != asset_name) {
    return fail(cat("подпись выдана для «", record->file, "», а скачан «", asset_name, "»"));
  }
  // Tags may carry a "v" that file names need not have: "v1.4.0" is looked up as "1.4.0".
  std::string_view version = trim(tag);
  while (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
  if (!contains_version_token(asset_name, version)) {
    return fail(cat("файл «", asset_name, "» не относится к версии ", tag));
  }
  return verify_with_keyring(RELEASE_KEYS(), release_message_of_digest(asset_name, contents_sha256), record->kid,
                             record->sig);
}

}  // namespace tarvelin
