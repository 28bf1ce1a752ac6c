/*
 * Opens and makes encrypted telemetry envelopes, and collects those posted to the double. The text
 * is encrypted with AES-256-GCM under a one-time key, which is itself wrapped with RSA-OAEP;
 * TelemetryKey holds the RSA pair, and its open undoes its seal. TelemetryInbox registers a route
 * that stores each posted body as it came, and decrypts only when a test asks for events or
 * refusals. The route's handler and the inbox's readers share one State, guarded by its mutex.
 */
#include "support/telemetry_receiver.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <stdexcept>

#include "core/build_version.hpp"
#include "support/service_double.hpp"

namespace tarvelin::test {
namespace {

// Borrows the pointer; the shared_ptr keeps ownership, so callers must not free it.
EVP_PKEY* as_key(const std::shared_ptr<void>& p) { return static_cast<EVP_PKEY*>(p.get()); }

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// A table rather than per-digit branching: crash reports bring 28 million digits.
Result<std::string> from_hex(std::string_view hex, std::string_view field) {
  // Built once, on first use. Every byte that is not an accepted digit maps to -1.
  static const auto values = [] {
    std::array<signed char, 256> v;
    v.fill(-1);
    for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) v[c] = static_cast<signed char>(c - 'a' + 10);  // upper case is not what the launcher writes
    return v;
  }();
  if (hex.size() % 2) return fail(std::string(field) + ": odd length");
  std::string out(hex.size() / 2, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  char* o = out.data();
  int bad = 0;
  for (std::size_t i = 0, n = out.size(); i < n; ++i) {
    const int hi = values[in[2 * i]], lo = values[in[2 * i + 1]];
    // A -1 sets the sign bit and OR never clears it, so one test after the loop covers all digits.
    // For "4g", 4 | -1 is -1.
    bad |= hi | lo;
    o[i] = static_cast<char>(hi * 16 + lo);
  }
  if (bad < 0) return fail(std::string(field) + ": not lower-case hexadecimal");
  return out;
}

using Ctx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Wrapping and unwrapping must agree on the padding and both digests, so open and seal share this.
// It has to follow the encrypt or decrypt init, which sets the operation these parameters apply
// to.
bool set_oaep(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

}  // namespace

TelemetryKey::TelemetryKey() {
  // The key size goes through variadic arguments, so it must be cast to size_t explicitly.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  if (!key) throw std::runtime_error("RSA key generation failed");
  // A shared_ptr<void> cannot know how to free the key, hence the deleter.
  key_ = std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

std::string TelemetryKey::public_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), as_key(key_)) != 1)
    throw std::runtime_error("public key export failed");
  char* data = nullptr;
  // The bytes still belong to the BIO, so they are copied into the string before it is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

namespace {

// The envelope with its "data" string lifted out before parsing: a crash report's 28 million
// digits take seconds through a general JSON parser in a sanitised build. The digits hold no
// quotation mark, so the value ends at the next one; anything else there fails the hex test.
struct Lifted {
  std::string rest;  // the envelope with "data":"" in place of the digits
  // A view into the caller's envelope, which must outlive it. Empty when the exact key spelling or
  // its closing quote is not found.
  std::optional<std::string_view> data;
};

Lifted lift_data(std::string_view envelope) {
  static constexpr std::string_view kKey = R"("data":")";
  const auto at = envelope.find(kKey);
  if (at == std::string_view::npos) return {std::string(envelope), std::nullopt};
  const auto start = at + kKey.size();
  const auto end = envelope.find('"', start);
  if (end == std::string_view::npos) return {std::string(envelope), std::nullopt};
  std::string rest(envelope.substr(0, start));
  // Resumes at the closing quote, so the rest stays valid JSON: {"data":"0aff","iv":"00"} leaves
  // {"data":"","iv":"00"} and the view 0aff.
  rest += envelope.substr(end);
  return {std::move(rest), envelope.substr(start, end - start)};
}

}  // namespace

// Returns the plaintext, or an error naming the first check that failed. Malformed input gives an
// error result rather than a parse exception, so refusals can list it.
Result<std::string> TelemetryKey::open(std::string_view envelope_json) const {
  const Lifted lifted = lift_data(envelope_json);
  // With exceptions off, a syntax error yields a discarded value, which the object test below
  // rejects.
  const auto doc = nlohmann::json::parse(lifted.rest, nullptr, false);
  if (!doc.is_object()) return fail("envelope is not a JSON object");
  for (const char* field : {"data", "encrypted_key", "iv"})
    if (!doc.contains(field) || !doc[field].is_string()) return fail(std::string("missing ") + field);
  // Reached when the field exists but is spelled differently from the lifted form, for instance
  // with a space after the colon.
  if (!lifted.data) return fail("missing data");
  auto wrapped = from_hex(doc["encrypted_key"].get<std::string>(), "encrypted_key");
  auto iv = from_hex(doc["iv"].get<std::string>(), "iv");
  auto data = from_hex(*lifted.data, "data");
  if (!wrapped) return fail(wrapped.error());
  if (!iv) return fail(iv.error());
  if (!data) return fail(data.error());
  // 12 bytes is GCM's default nonce length, so the cipher needs no separate length setting.
  if (iv->size() != 12) return fail("iv is not 12 bytes");
  if (data->size() < 16) return fail("data shorter than its tag");

  Ctx ctx(EVP_PKEY_CTX_new(as_key(key_), nullptr), &EVP_PKEY_CTX_free);
  unsigned char aes_key[512];
  // Holds the buffer's capacity going in and the unwrapped length coming out.
  std::size_t aes_size = sizeof aes_key;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get()) ||
      EVP_PKEY_decrypt(ctx.get(), aes_key, &aes_size,
                       reinterpret_cast<const unsigned char*>(wrapped->data()), wrapped->size()) != 1)
    return fail("encrypted_key does not open");
  if (aes_size != 32) return fail("wrapped key is not 32 bytes");

  // The last 16 bytes are the tag and the rest is ciphertext, as long as the plaintext: 40 bytes
  // of data hold 24 of text.
  const std::size_t text_size = data->size() - 16;
  std::string plain(text_size, '\0');
  CipherCtx cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  auto* tag = reinterpret_cast<unsigned char*>(data->data() + text_size);
  if (!cipher ||
      EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, aes_key,
                         reinterpret_cast<const unsigned char*>(iv->data())) != 1 ||
      EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(plain.data()), &n,
                        reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1 ||
      EVP_DecryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &tail) != 1)
    return fail("data does not open (wrong key, nonce or tag)");
  // Reached only after the final step has checked the tag; until then the decrypted bytes are
  // unauthenticated.
  return plain;
}

// Draws a new AES key and nonce on each call, so sealing the same text twice gives different
// envelopes.
std::string TelemetryKey::seal(std::string_view plaintext) const {
  unsigned char aes_key[32], iv[12];
  if (RAND_bytes(aes_key, 32) != 1 || RAND_bytes(iv, 12) != 1) throw std::runtime_error("random");
  Ctx ctx(EVP_PKEY_CTX_new(as_key(key_), nullptr), &EVP_PKEY_CTX_free);
  unsigned char wrapped[512];
  std::size_t wrapped_size = sizeof wrapped;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get()) ||
      EVP_PKEY_encrypt(ctx.get(), wrapped, &wrapped_size, aes_key, 32) != 1)
    throw std::runtime_error("RSA-OAEP failed");
  // Room for the ciphertext and, right behind it, the tag, which can be fetched only after the
  // final step.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx cipher(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  if (!cipher || EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, aes_key, iv) != 1 ||
      EVP_EncryptUpdate(cipher.get(), o, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(cipher.get(), o + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size()) != 1)
    throw std::runtime_error("AES-256-GCM failed");
  nlohmann::json env;  // std::map keys: sorted, as the launcher writes them
  env["client"] = {{"product", "Tarvelin Launcher"}, {"version", std::string(kLauncherVersionTag)}};
  env["data"] = to_hex(o, out.size());
  env["encrypted_key"] = to_hex(wrapped, wrapped_size);
  env["iv"] = to_hex(iv, 12);
  env["protection"] = {{"content_algorithm", "AES-256-GCM"}, {"key_algorithm", "RSA-OAEP-SHA256"}};
  env["schema"] = "tarvelin.telemetry.v1";
  // Compact output puts no space after colons, which is the spelling lift_data searches for.
  return env.dump();
}

TelemetryInbox::TelemetryInbox(ServiceDouble& svc, const TelemetryKey& key, int status)
    : key_(key), state_(std::make_shared<State>()) {
  state_->status = status;
  // The handler holds its own reference to the state, so it stays valid even if a post arrives
  // after the inbox is gone.
  svc.on(hosts::api, "POST", "/api/telemetry", [state = state_](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    state->bodies.push_back(request.body);
    state->changed.notify_all();
    return Reply::status_only(state->status);
  });
}

// Applies to posts handled from now on; replies already given keep their status.
void TelemetryInbox::answer(int status) {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
}

std::vector<std::string> TelemetryInbox::events() const {
  std::vector<std::string> out;
  // Works on a copy, so the lock is not held during decryption and new posts are not held up.
  // Bodies that do not open are skipped here and appear in refusals.
  for (const auto& body : bodies())
    if (auto opened = key_.open(body)) out.push_back(std::move(*opened));
  return out;
}

std::vector<std::string> TelemetryInbox::refusals() const {
  std::vector<std::string> out;
  for (const auto& body : bodies())
    if (auto opened = key_.open(body); !opened) out.push_back(opened.error());
  return out;
}

std::vector<std::string> TelemetryInbox::bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies;
}

// Counts every stored body, including those that cannot be opened.
std::size_t TelemetryInbox::posts() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies.size();
}

// Counts from the inbox's creation, not from this call: after two posts, waiting for 2 returns at
// once and the next one needs 3. False means the time ran out first.
bool TelemetryInbox::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->bodies.size() >= n; });
}

}  // namespace tarvelin::test
