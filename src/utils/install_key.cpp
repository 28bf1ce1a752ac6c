#include "utils/install_key.hpp"

#include <cstdlib>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/digest.hpp"
#include "core/log.hpp"
#include "core/safe_write.hpp"
#include "core/strings.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/build_settings.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace tarvelin::utils {
namespace {

constexpr std::string_view kTarget = "Tarvelin::utils::install_key";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey private_key(const std::array<std::uint8_t, 32>& seed) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

// Fills `out` from the kernel's random source. Without any random source no key can be made
// safely, so the process stops rather than sign with a guessable key.
void os_random(std::uint8_t* out, std::size_t size) {
  if (platform::random_bytes(out, size)) return;
  if (RAND_bytes(out, static_cast<int>(size)) != 1) std::abort();
}

std::uint64_t unix_seconds_now() {
  const auto since = clock().wall_now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The key file's path with its folder made, or none when that cannot be had.
std::optional<std::filesystem::path> prepared_key_path() {
  auto path = install_key_path();
  if (!path) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::nullopt;
  return path;
}

// The seed stored in the file, when the file holds a valid one.
std::optional<std::array<std::uint8_t, 32>> stored_seed(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto record = json::read<StoredKey>(*text);
  if (!record) return std::nullopt;
  auto bytes = base64::decode(text::trim(record->seed));
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  OPENSSL_cleanse(record->seed.data(), record->seed.size());
  OPENSSL_cleanse(text->data(), text->size());
  return seed;
}

void store_seed(const std::filesystem::path& path, const std::array<std::uint8_t, 32>& seed) {
  std::string content = json::to_string(StoredKey{base64::encode(seed), unix_seconds_now()});
  // The safe write creates its temporary file anew (a leftover of an interrupted run is
  // removed first), so the file always gets the owner-only mode.
  files::SafeWriteOptions options;
  options.mode = 0600;
  (void)files::write_file_safely(path, content, options);  // a failed write leaves a key for this run
  OPENSSL_cleanse(content.data(), content.size());
}

}  // namespace

InstallKey::InstallKey(const std::array<std::uint8_t, 32>& seed) : seed_(seed) {
  Pkey key = private_key(seed_);
  std::size_t size = public_.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_.data(), &size) != 1 || size != public_.size()) {
    std::abort();  // only when the crypto library itself is broken
  }
}

InstallKey::~InstallKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

std::array<std::uint8_t, 64> InstallKey::sign(std::string_view message) const {
  std::array<std::uint8_t, 64> signature{};
  Pkey key = private_key(seed_);
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t size = signature.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      size != signature.size()) {
    std::abort();  // only when the crypto library itself is broken
  }
  return signature;
}

std::optional<std::filesystem::path> install_key_path() {
  auto folder = platform::local_app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "Tarvelin" / "install_key.json";
}

InstallKey load_or_create_install_key() {
  const auto path = prepared_key_path();
  if (path) {
    if (auto seed = stored_seed(*path)) {
      InstallKey key(*seed);
      OPENSSL_cleanse(seed->data(), seed->size());
      return key;
    }
  }
  std::array<std::uint8_t, 32> seed{};
  os_random(seed.data(), seed.size());
  InstallKey key(seed);
  if (path) store_seed(*path, seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  log::info(kTarget, "[Install] Создан ключ установки");
  return key;
}

const InstallKey& INSTALL_KEY() {
  // A function-local static: concurrent first callers wait for the one initialisation.
  static const InstallKey key = load_or_create_install_key();
  return key;
}

std::optional<std::string> signed_target(std::string_view url_text) {
  auto parts = url::parse(url_text);
  if (!parts) return std::nullopt;
  return std::move(parts->path_and_query);
}

std::string canonical_request_text(std::string_view method, std::string_view target, std::uint64_t timestamp,
                                   std::string_view nonce_hex, std::string_view body) {
  std::string upper(method);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return cat("tl-v1\n", upper, "\n", target, "\n", timestamp, "\n", nonce_hex, "\n", digest::sha256_hex(body));
}

std::string base64_url_unpadded(std::string_view bytes) {
  std::string out = base64::encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

http::Request sign_request(http::Request request, std::string_view method, std::string_view url_text,
                           std::string_view body) {
  auto parts = url::parse(url_text);
  if (!parts) return request;
  const std::string* target = &parts->path_and_query;
  // The service checks the target it receives, so the request goes out in the very form that
  // was signed (libcurl would send non-ASCII bytes and some characters unencoded).
  if (request.url == url_text) request.url = parts->href;
  const std::uint64_t timestamp = unix_seconds_now();
  std::array<std::uint8_t, 16> nonce{};
  os_random(nonce.data(), nonce.size());
  const std::string nonce_hex = digest::to_hex(nonce);
  const std::string text = canonical_request_text(method, *target, timestamp, nonce_hex, body);

  const InstallKey& key = INSTALL_KEY();
  const auto signature = key.sign(text);
  const auto as_text = [](const auto& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  request.headers.emplace_back("X-TL-Key", base64_url_unpadded(as_text(key.public_key())));
  request.headers.emplace_back("X-TL-Ts", cat(timestamp));
  request.headers.emplace_back("X-TL-Nonce", nonce_hex);
  request.headers.emplace_back("X-TL-Sig", base64_url_unpadded(as_text(signature)));
  return request;
}

bool is_signing_host(std::string_view url_text) {
  auto parts = url::parse(url_text);
  if (!parts || parts->scheme != "https") return false;
  const BuildSettings& settings = build_settings();
  return parts->host == text::ascii_lower(host_name(settings.api_host)) ||
         parts->host == text::ascii_lower(host_name(settings.auth_host));
}

}  // namespace tarvelin::utils
