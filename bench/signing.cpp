// Strict Ed25519 verification against the library's plain verification of the same signature,
// so the cost of the extra point checks shows beside its reference.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

#include "utils/ed25519_strict.hpp"
#include "utils/signing.hpp"
#include "core/base64.hpp"

namespace {

struct Fixture {
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> signature{};
  std::string message = std::string(64 * 1024, 'j');

  Fixture() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(kctx);
    EVP_PKEY_keygen(kctx, &key);
    EVP_PKEY_CTX_free(kctx);
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(key, public_key.data(), &n);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    n = 64;
    EVP_DigestSign(md, signature.data(), &n, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_LibraryVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.public_key.data(), 32);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
    const int ok = EVP_DigestVerify(md, f.signature.data(), 64,
                                    reinterpret_cast<const unsigned char*>(f.message.data()), f.message.size());
    benchmark::DoNotOptimize(ok);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_LibraryVerify);

void BM_StrictVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(tarvelin::ed25519::verify_strict(f.public_key, f.message, f.signature));
}
BENCHMARK(BM_StrictVerify);

void BM_VerifyWithKeyring(benchmark::State& state) {
  const Fixture& f = fixture();
  const tarvelin::Keyring ring{{"content-2026-09", tarvelin::base64::encode(f.public_key)}};
  const std::string sig = tarvelin::base64::encode(f.signature);
  for (auto _ : state) benchmark::DoNotOptimize(tarvelin::verify_with_keyring(ring, f.message, "", sig));
}
BENCHMARK(BM_VerifyWithKeyring);

}  // namespace

BENCHMARK_MAIN();
