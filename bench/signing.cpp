// Strict Ed25519 verification against the library's plain verification of the same signature,
// so the cost of the extra point checks shows beside its reference. Each round runs a batch of
// each by turns (strict, through the keyring, then the library's); every round's ratio, their
// minimum and median and the load average are printed at the end (SIGNING_BENCH_ROUNDS, 20 by
// default, of 100 verifications each).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "interleaved_rounds.hpp"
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

constexpr int kBatch = 100;

struct Rounds {
  std::string load_before;
  tarvelin::bench::RoundTimes strict, keyring;
};
Rounds& rounds() {
  static Rounds r;
  return r;
}

template <class Fn>
double batch_seconds(Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void library_verify(const Fixture& f) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.public_key.data(), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
  const int ok = EVP_DigestVerify(md, f.signature.data(), 64,
                                  reinterpret_cast<const unsigned char*>(f.message.data()), f.message.size());
  benchmark::DoNotOptimize(ok);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
}

// Each iteration is a round: a batch of strict verifications, a batch through the keyring,
// then a batch of the library's plain verification, both ratios taken against the last.
void BM_VerifyRounds(benchmark::State& state) {
  const Fixture& f = fixture();
  rounds().load_before = tarvelin::bench::load_average_text();
  const tarvelin::Keyring ring{{"content-2026-09", tarvelin::base64::encode(f.public_key)}};
  const std::string sig = tarvelin::base64::encode(f.signature);
  for (auto _ : state) {
    const double strict =
        batch_seconds([&] { benchmark::DoNotOptimize(tarvelin::ed25519::verify_strict(f.public_key, f.message, f.signature)); });
    const double keyring = batch_seconds([&] { benchmark::DoNotOptimize(tarvelin::verify_with_keyring(ring, f.message, "", sig)); });
    const double library = batch_seconds([&] { library_verify(f); });
    state.SetIterationTime(strict);
    const std::string load = tarvelin::bench::load_average_text();
    for (auto [times, ours] : {std::pair{&rounds().strict, strict}, std::pair{&rounds().keyring, keyring}}) {
      times->ours.push_back(ours);
      times->reference.push_back(library);
      times->load.push_back(load);
    }
  }
}
BENCHMARK(BM_VerifyRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(static_cast<benchmark::IterationCount>(tarvelin::bench::env_rounds("SIGNING_BENCH_ROUNDS", 20)));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%d strict verifications against the library's:", kBatch);
  tarvelin::bench::print_rounds("strict", "library", rounds().strict, rounds().load_before);
  std::printf("\n%d verifications through the keyring against the library's:", kBatch);
  tarvelin::bench::print_rounds("keyring", "library", rounds().keyring, rounds().load_before);
  return 0;
}
