#pragma once
// Detached Ed25519 signatures of the maker's documents and of launcher releases, checked against
// the built-in keyrings. Every operation is a pure function of its arguments and the keyrings:
// any thread may call it, nothing is logged, failures come back as texts.
#include <string>
#include <string_view>
#include <vector>

#include "core/build_settings.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin {

// One keyring entry: a key id and the 32-byte public key in standard Base64. Keyrings are
// build settings, so the entry type is the settings table's own.
using SigningKeyEntry = KeyringEntry;
using Keyring = std::vector<SigningKeyEntry>;

// The built-in keyrings, current key first, reserve key second, as the build settings hold them.
const Keyring& CONTENT_KEYS();    // live document, build index
const Keyring& RELEASE_KEYS();    // launcher update files
const Keyring& WHITELIST_KEYS();  // anticheat whitelist envelope

// The ".sig" companion of a document.
struct DetachedSignature {
  std::string alg;
  std::string kid;
  std::string sig;
};

// The ".sig" companion of a launcher update file.
struct ReleaseSignature {
  std::string alg;
  std::string kid;
  std::string file;
  std::string sig;
};

}  // namespace tarvelin

// Both records are also readable as an array of their strings in declared order.
template <>
struct tarvelin::json::Record<tarvelin::DetachedSignature> {
  static constexpr std::string_view name = "DetachedSignature";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("alg", &DetachedSignature::alg, json::or_default),
                                            json::field("kid", &DetachedSignature::kid, json::or_default),
                                            json::field("sig", &DetachedSignature::sig)};
};

template <>
struct tarvelin::json::Record<tarvelin::ReleaseSignature> {
  static constexpr std::string_view name = "ReleaseSignature";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("alg", &ReleaseSignature::alg, json::or_default),
                                            json::field("kid", &ReleaseSignature::kid, json::or_default),
                                            json::field("file", &ReleaseSignature::file, json::or_default),
                                            json::field("sig", &ReleaseSignature::sig)};
};

namespace tarvelin {

// The algorithm rule of every signature record and envelope: the empty text or exactly
// "ed25519" (case-sensitive, untrimmed).
bool signature_alg_supported(std::string_view alg);

// Verifies `signature` (Base64) over `message` with the entries that `key_id` selects (all of
// them when it is empty); answers the kid of the first entry that verifies.
Result<std::string> verify_with_keyring(const Keyring& keyring, std::string_view message,
                                        std::string_view key_id, std::string_view signature);

// Reads `signature_file` as a DetachedSignature and verifies it over `document`.
Result<std::string> verify_detached_signature(const Keyring& keyring, std::string_view document,
                                              std::string_view signature_file);

// "tl-release-v1", the file name and the SHA-256 of the contents in lower-case hex, one per line,
// without a final line feed.
std::string build_release_message(std::string_view file_name, std::string_view contents);

// Checks a downloaded update file against its ReleaseSignature with RELEASE_KEYS: the signature
// must be issued for this file name, the name must carry the release version as a whole token,
// and the signature must verify over the release message.
Result<std::string> verify_release_signature(std::string_view signature_file, std::string_view asset_name,
                                             std::string_view tag, std::string_view contents);
// The same check for contents already hashed while they were saved: `contents_sha256` is
// their SHA-256 in lower-case hex.
Result<std::string> verify_release_digest(std::string_view signature_file, std::string_view asset_name,
                                          std::string_view tag, std::string_view contents_sha256);

// Whether `version` stands in `name` as a whole version token: not preceded by a digit or ".",
// not followed by a digit or by "." and a digit.
bool contains_version_token(std::string_view name, std::string_view version);

}  // namespace tarvelin
