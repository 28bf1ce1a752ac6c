// The largest telemetry post: a crash report of 10 MiB (about 14 million Base64 characters in
// the event, 28 million hexadecimal digits in the envelope) composed, sealed and posted over
// loopback HTTPS to the receiver double, against the 5 s limit of every post. Each stage runs
// beside its reference: OpenSSL's own Base64 and AES-256-GCM over the same bytes, and a plain
// POST of an equally large body through the same HTTP client.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

#include "core/build_settings.hpp"
#include "core/http.hpp"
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

void BM_ComposeCrashEvent(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(utils::crash_event("caption", report(), "crash.txt"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReport));
}
BENCHMARK(BM_ComposeCrashEvent)->Unit(benchmark::kMillisecond);

void BM_Reference_OpenSslBase64(benchmark::State& state) {
  std::string out((kReport + 2) / 3 * 4 + 1, '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                             reinterpret_cast<const unsigned char*>(report().data()),
                                             static_cast<int>(kReport)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReport));
}
BENCHMARK(BM_Reference_OpenSslBase64)->Unit(benchmark::kMillisecond);

void BM_SealCrashEvent(benchmark::State& state) {
  const std::string pem = test::TelemetryKey().public_pem();
  for (auto _ : state) benchmark::DoNotOptimize(utils::seal_telemetry(event(), pem));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event().size()));
}
BENCHMARK(BM_SealCrashEvent)->Unit(benchmark::kMillisecond);

void BM_Reference_OpenSslGcmOnly(benchmark::State& state) {
  unsigned char key[32], iv[12], tag[16];
  RAND_bytes(key, 32);
  RAND_bytes(iv, 12);
  std::string out(event().size(), '\0');
  for (auto _ : state) {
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event().size()));
}
BENCHMARK(BM_Reference_OpenSslGcmOnly)->Unit(benchmark::kMillisecond);

// The whole post as the crash report makes it: seal, new client, TLS, upload, answer.
void BM_PostCrashReport(benchmark::State& state) {
  world();
  for (auto _ : state) {
    const bool ok = utils::post_telemetry_blocking(event());
    if (!ok) state.SkipWithError("post failed");
  }
  state.counters["limit_ms"] = 5000;
}
BENCHMARK(BM_PostCrashReport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Reference: the same client settings posting an already sealed body of the same size.
void BM_Reference_PlainPostSameSize(benchmark::State& state) {
  world();
  const std::string body = *utils::seal_telemetry(event(), build_settings().telemetry_public_key);
  http::ClientSettings s;
  s.total_timeout = std::chrono::seconds(5);
  s.https_only = true;
  s.tls12_minimum = true;
  for (auto _ : state) {
    auto client = http::Client::create(s);
    http::Request r;
    r.method = "POST";
    r.url = "https://" + build_settings().api_host + "/api/telemetry";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    auto answer = client->send(r);
    if (!answer || !answer->success()) state.SkipWithError("post failed");
  }
}
BENCHMARK(BM_Reference_PlainPostSameSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
