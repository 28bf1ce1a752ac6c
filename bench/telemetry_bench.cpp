// The largest telemetry post: a crash report of 10 MiB (about 14 million Base64 characters in
// the event, 28 million hexadecimal digits in the envelope) composed, sealed and posted over
// loopback HTTPS to the receiver double, against the 5 s limit of every post. Each stage runs
// beside its reference: OpenSSL's own Base64 and AES-256-GCM over the same bytes, and a plain
// POST of an equally large body through the same HTTP client. Each stage and its reference run
// by turns in every round; every round's ratio, their minimum and median and the load average
// are printed at the end (TELEMETRY_BENCH_ROUNDS, 5 by default).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/build_settings.hpp"
#include "core/http.hpp"
#include "interleaved_rounds.hpp"
#include "support/service_double.hpp"
#include "support/temp_home.hpp"
#include "support/telemetry_receiver.hpp"
#include "utils/telemetry.hpp"
#include "utils/telemetry_envelope.hpp"

namespace {

using namespace tarvelin;

constexpr std::size_t kReport = 10 * 1024 * 1024;

const std::string& report() {
  static const std::string bytes = [] {
    std::string b(kReport, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(b.size()));
    return b;
  }();
  return bytes;
}

const std::string& event() {
  static const std::string e = utils::crash_event("e6|Player|B6E399C9-D8E4A1B9-63A5B7DB|10.0.0.2|crash.txt|1|v7.0.0|"
                                                  "01:30:00 MSK|22:30:00 Local",
                                                  report(), "crash.txt");
  return e;
}

// One receiver for the whole run: the double on loopback with its test CA, and the build
// settings pointed at it in process (a release build takes no settings file with a key).
struct World {
  test::TempHome home;
  test::ServiceDouble svc;
  test::TelemetryKey key;
  test::TelemetryInbox inbox{svc, key};
  std::unique_ptr<ScopedBuildSettings> settings;
  World() {
    BuildSettings s = build_settings();
    s.api_host = std::string(test::hosts::api);
    s.extra_ca_file = svc.ca_file().string();
    s.connect_to = svc.connect_to_entries();
    s.telemetry_public_key = key.public_pem();
    settings = std::make_unique<ScopedBuildSettings>(s);
  }
};
World& world() {
  static World w;
  return w;
}

struct Rounds {
  std::string load_before;
  bench::RoundTimes compose, seal, post;
};
Rounds& rounds() {
  static Rounds r;
  return r;
}

void openssl_base64(std::string& out) {
  benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                           reinterpret_cast<const unsigned char*>(report().data()),
                                           static_cast<int>(kReport)));
}

void openssl_gcm_only(std::string& out) {
  unsigned char key[32], iv[12], tag[16];
  RAND_bytes(key, 32);
  RAND_bytes(iv, 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(event().data()), static_cast<int>(event().size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  benchmark::DoNotOptimize(out.data());
}

// Each iteration is a round: composing the crash event, then OpenSSL's Base64 of the report;
// sealing the event, then AES-256-GCM alone over it.
void BM_ComposeAndSealRounds(benchmark::State& state) {
  if (rounds().load_before.empty()) rounds().load_before = bench::load_average_text();
  const std::string pem = test::TelemetryKey().public_pem();
  std::string base64((kReport + 2) / 3 * 4 + 1, '\0');
  std::string sealed(event().size(), '\0');
  for (auto _ : state) {
    const double compose = bench::seconds_of([] { benchmark::DoNotOptimize(utils::crash_event("caption", report(), "crash.txt")); });
    const double encode = bench::seconds_of([&] { openssl_base64(base64); });
    const double seal = bench::seconds_of([&] { benchmark::DoNotOptimize(utils::seal_telemetry(event(), pem)); });
    const double gcm = bench::seconds_of([&] { openssl_gcm_only(sealed); });
    state.SetIterationTime(compose + seal);
    bench::note_round(rounds().compose, compose, encode);
    bench::note_round(rounds().seal, seal, gcm);
  }
}

// Each iteration is a round: the whole post as the crash report makes it (seal, client, TLS,
// upload, answer), then the reference, the same client settings posting an already sealed body
// of the same size.
void BM_PostRounds(benchmark::State& state) {
  world();
  if (rounds().load_before.empty()) rounds().load_before = bench::load_average_text();
  const std::string body = *utils::seal_telemetry(event(), build_settings().telemetry_public_key);
  http::ClientSettings s;
  s.total_timeout = std::chrono::seconds(5);
  s.https_only = true;
  s.tls12_minimum = true;
  for (auto _ : state) {
    bool ok = true;
    const double ours = bench::seconds_of([&] { ok = utils::post_telemetry_blocking(event()); });
    if (!ok) return state.SkipWithError("post failed");
    const double plain = bench::seconds_of([&] {
      auto client = http::Client::create(s);
      http::Request r;
      r.method = "POST";
      r.url = "https://" + build_settings().api_host + "/api/telemetry";
      r.headers = {{"Content-Type", "application/json"}};
      r.body = body;
      auto answer = client->send(r);
      ok = answer && answer->success();
    });
    if (!ok) return state.SkipWithError("plain post failed");
    state.SetIterationTime(ours);
    bench::note_round(rounds().post, ours, plain);
  }
  state.counters["limit_ms"] = 5000;
}

benchmark::IterationCount round_count() {
  return static_cast<benchmark::IterationCount>(bench::env_rounds("TELEMETRY_BENCH_ROUNDS", 5));
}
BENCHMARK(BM_ComposeAndSealRounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(round_count());
BENCHMARK(BM_PostRounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(round_count());

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\ncomposing the crash event against OpenSSL's Base64 of the report:");
  bench::print_rounds("compose", "base64", rounds().compose, rounds().load_before);
  std::printf("\nsealing the event against AES-256-GCM alone:");
  bench::print_rounds("seal", "gcm", rounds().seal, rounds().load_before);
  std::printf("\nthe crash report's post against a plain post of the same size (limit 5 s):");
  bench::print_rounds("post", "plain", rounds().post, rounds().load_before);
  return 0;
}
