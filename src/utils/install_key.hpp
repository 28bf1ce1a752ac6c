#pragma once
// The installation's own Ed25519 key pair and the signed requests made with it.
//
// The key's 32-byte seed lives in "install_key.json" in the "Tarvelin" folder of the local
// application-data folder, readable by the user alone (mode 0600, kept on every rewrite).
// It is made once from the operating system's random source and then read on every run, so
// the maker's services see one identity per installation. A file that is missing, damaged
// or holds a seed of the wrong length is replaced by a new key (the old identity is lost);
// a file that cannot be written leaves a key that serves this run only. A Windows build
// would also wrap the seed with DPAPI (CryptProtectData, user scope) before storing it.
//
// Secrets: the seed, the signature headers and the launcher access header are never logged
// or shown; only the fact that a key was made is logged.
//
// Signed requests carry X-TL-Key, X-TL-Ts, X-TL-Nonce and X-TL-Sig over the canonical text
//   "tl-v1" \n METHOD \n path[?query] \n unix-seconds \n nonce-hex \n sha256-hex(body)
// with the path and query as a browser serialises them and never the fragment.
//
// Every function here is safe on any thread; the first signer loads or makes the key while
// later callers wait for it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin::utils {

// The record of install_key.json: the seed in standard Base64 and when it was made.
struct StoredKey {
  std::string seed;
  std::uint64_t created = 0;
};

}  // namespace tarvelin::utils

// Also readable as [seed, created].
template <>
struct tarvelin::json::Record<tarvelin::utils::StoredKey> {
  static constexpr std::string_view name = "StoredKey";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("seed", &tarvelin::utils::StoredKey::seed),
                                            json::field("created", &tarvelin::utils::StoredKey::created)};
};

namespace tarvelin::utils {

// An Ed25519 key pair from its seed. Copies hold the seed too: keep them out of logs.
class InstallKey {
 public:
  explicit InstallKey(const std::array<std::uint8_t, 32>& seed);
  ~InstallKey();
  InstallKey(const InstallKey&) = default;
  InstallKey& operator=(const InstallKey&) = default;

  const std::array<std::uint8_t, 32>& public_key() const { return public_; }
  // The pure Ed25519 signature (RFC 8032) of `message`.
  std::array<std::uint8_t, 64> sign(std::string_view message) const;

 private:
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 32> public_{};
};

// Where the key file lives, or none when the local application-data folder is unknown.
std::optional<std::filesystem::path> install_key_path();

// Reads the key file, or makes, stores and logs a new key; never fails.
InstallKey load_or_create_install_key();

// The installation key: loaded or made on first use, the same for the rest of the process.
const InstallKey& INSTALL_KEY();

// Line 3 of the canonical text for `url_text`, or none when it does not parse.
std::optional<std::string> signed_target(std::string_view url_text);

// The canonical text of a request.
std::string canonical_request_text(std::string_view method, std::string_view target, std::uint64_t timestamp,
                                   std::string_view nonce_hex, std::string_view body);

// Base64 with the URL-safe alphabet and no padding, as the signature headers carry it.
std::string base64_url_unpadded(std::string_view bytes);

// Appends the four signature headers to `request` for `method`, `url_text` and `body` (the
// exact bytes sent). When the request's URL is `url_text` it is put into the serialised form
// that was signed (the fragment dropped, non-ASCII percent-encoded). An unparsable URL leaves
// the request unsigned.
http::Request sign_request(http::Request request, std::string_view method, std::string_view url_text,
                           std::string_view body);

// Whether `url_text` is an https address on the maker's API host or the auth host (any port).
bool is_signing_host(std::string_view url_text);

}  // namespace tarvelin::utils
