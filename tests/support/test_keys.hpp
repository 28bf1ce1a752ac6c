#pragma once
// Ed25519 signing keys made when a test starts, one per key id of the launcher's three
// keyrings, and the texts the maker's publishing tools would put beside a signed file.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::test {

// Standard Base64 with "=" padding.
std::string base64(std::string_view bytes);
// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// One Ed25519 key pair. Copies share the key.
class SigningKey {
 public:
  explicit SigningKey(std::string kid);  // a fresh random key; throws when OpenSSL fails

  const std::string& kid() const { return kid_; }
  std::string public_key_raw() const;        // 32 bytes
  std::string public_key_base64() const;     // 44 characters
  std::string sign_raw(std::string_view message) const;  // 64 bytes
  std::string sign(std::string_view message) const;      // Base64 of the 64 bytes

 private:
  std::string kid_;
  std::shared_ptr<void> key_;  // EVP_PKEY
};

// How a detached signature is written.
enum class SigForm {
  object,      // {"alg":"ed25519","kid":…,"sig":…}
  positional,  // ["ed25519", kid, sig]
};

// A keyring entry as the launcher's settings hold it.
struct KeyringEntry {
  std::string kid;
  std::string key;  // Base64 public key
};

// Key pairs for every key id the launcher knows, generated once per object.
class TestKeys {
 public:
  // The key ids, current first then reserve, of each keyring.
  static const std::vector<std::string>& content_kids();    // content-2026-09, content-reserve
  static const std::vector<std::string>& release_kids();    // release-2026-09, release-reserve
  static const std::vector<std::string>& whitelist_kids();  // whitelist-2026-09, whitelist-reserve

  TestKeys();

  // The key of a known id; throws std::out_of_range for another.
  const SigningKey& key(const std::string& kid) const;
  const SigningKey& content() const { return key("content-2026-09"); }
  const SigningKey& release() const { return key("release-2026-09"); }
  const SigningKey& whitelist() const { return key("whitelist-2026-09"); }

  // Public halves in keyring order, for the settings file.
  std::vector<KeyringEntry> content_keyring() const { return keyring(content_kids()); }
  std::vector<KeyringEntry> release_keyring() const { return keyring(release_kids()); }
  std::vector<KeyringEntry> whitelist_keyring() const { return keyring(whitelist_kids()); }

 private:
  std::vector<KeyringEntry> keyring(const std::vector<std::string>& kids) const;
  std::map<std::string, SigningKey> keys_;
};

// The ".sig" companion of a document signed by `key` over exactly `document`.
std::string detached_signature(const SigningKey& key, std::string_view document,
                               SigForm form = SigForm::object);

// The text a launcher release's signature covers: "tl-release-v1", the file name and the
// file's SHA-256 in lower-case hexadecimal, one per line, without a final line feed.
std::string release_message(std::string_view file_name, std::string_view contents);

// The ".sig" companion of a release file: {"alg","kid","file","sig"} or the four-string array.
std::string release_signature(const SigningKey& key, std::string_view file_name,
                              std::string_view contents, SigForm form = SigForm::object);

// A signed envelope as the whitelist travels: {"alg":"ed25519","kid":…,"payload":Base64 of
// `payload`,"sig":Base64 of the signature over the payload bytes}.
std::string signed_envelope(const SigningKey& key, std::string_view payload);

}  // namespace tarvelin::test
