/*
 * Generates a key pair for each key id and writes the signed texts that tests place beside
 * documents, releases and whitelists. The text builders take a SigningKey, sign the exact bytes
 * through it and wrap the Base64 signature with the key's id as JSON. Release signatures go
 * through release_message() first, so they cover a file's name and digest instead of its raw
 * contents. Each TestKeys object has its own random keys, so the keyring and the signatures of one
 * test must come from the same object.
 */
#include "support/test_keys.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tarvelin::test {
namespace {

EVP_PKEY* as_key(const std::shared_ptr<void>& p) { return static_cast<EVP_PKEY*>(p.get()); }

}  // namespace

std::string base64(std::string_view bytes) {
  // Every three bytes, or part of three, become four characters, and EVP_EncodeBlock also writes a
  // final NUL. Four input bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize drops the
  // NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // The high four bits come first, so a byte 0x9c is written as "9c".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

SigningKey::SigningKey(std::string kid) : kid_(std::move(kid)) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  // The deleter casts back to EVP_PKEY because the pointer is held as void; it runs once, when the
  // last copy of the SigningKey goes.
  key_ = std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

std::string SigningKey::public_key_raw() const {
  std::string out(32, '\0');
  // size goes in as the room available and comes back as the bytes written, hence the check for 32
  // afterwards.
  std::size_t size = out.size();
  if (!EVP_PKEY_get_raw_public_key(as_key(key_), reinterpret_cast<unsigned char*>(out.data()), &size) ||
      size != 32)
    throw std::runtime_error("Ed25519 public key export failed");
  return out;
}

std::string SigningKey::public_key_base64() const { return base64(public_key_raw()); }

std::string SigningKey::sign_raw(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  std::size_t size = sig.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, as_key(key_)) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != 64)
    throw std::runtime_error("Ed25519 signing failed");
  return sig;
}

std::string SigningKey::sign(std::string_view message) const { return base64(sign_raw(message)); }

const std::vector<std::string>& TestKeys::content_kids() {
  static const std::vector<std::string> kids{"content-2026-09", "content-reserve"};
  return kids;
}
const std::vector<std::string>& TestKeys::release_kids() {
  static const std::vector<std::string> kids{"release-2026-09", "release-reserve"};
  return kids;
}
const std::vector<std::string>& TestKeys::whitelist_kids() {
  static const std::vector<std::string> kids{"whitelist-2026-09", "whitelist-reserve"};
  return kids;
}

TestKeys::TestKeys() {
  // The keys are all generated here, so key() is a plain lookup and returns the same key for an id
  // throughout the object's life.
  for (const auto* kids : {&content_kids(), &release_kids(), &whitelist_kids()})
    for (const auto& kid : *kids) keys_.emplace(kid, SigningKey(kid));
}

const SigningKey& TestKeys::key(const std::string& kid) const { return keys_.at(kid); }

std::vector<KeyringEntry> TestKeys::keyring(const std::vector<std::string>& kids) const {
  std::vector<KeyringEntry> out;
  // Entries keep the order of `kids`, which puts the current key before the reserve; an id not in
  // the map throws from key().
  for (const auto& kid : kids) out.push_back({kid, key(kid).public_key_base64()});
  return out;
}

std::string detached_signature(const SigningKey& key, std::string_view document, SigForm form) {
  const std::string sig = key.sign(document);
  if (form == SigForm::positional) return nlohmann::json::array({"ed25519", key.kid(), sig}).dump();
  nlohmann::ordered_json out;
  out["alg"] = "ed25519";
  out["kid"] = key.kid();
  out["sig"] = sig;
  return out.dump();
}

std::string release_message(std::string_view file_name, std::string_view contents) {
  std::string out = "tl-release-v1\n";
  out.append(file_name);
  out += '\n';
  out += sha256_hex(contents);
  return out;
}

std::string release_signature(const SigningKey& key, std::string_view file_name,
                              std::string_view contents, SigForm form) {
  const std::string sig = key.sign(release_message(file_name, contents));
  if (form == SigForm::positional)
    return nlohmann::json::array({"ed25519", key.kid(), std::string(file_name), sig}).dump();
  // ordered_json writes members in the order they are added. A plain json object sorts its names
  // and would put "file" before "kid".
  nlohmann::ordered_json out;
  out["alg"] = "ed25519";
  out["kid"] = key.kid();
  out["file"] = std::string(file_name);
  out["sig"] = sig;
  return out.dump();
}

std::string signed_envelope(const SigningKey& key, std::string_view payload) {
  nlohmann::ordered_json out;
  out["alg"] = "ed25519";
  out["kid"] = key.kid();
  out["payload"] = base64(payload);
  // The signature covers the payload as given, not its Base64 form, so a reader must decode
  // "payload" before verifying.
  out["sig"] = key.sign(payload);
  return out.dump();
}

}  // namespace tarvelin::test
