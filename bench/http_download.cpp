// Our HTTP client against the curl command-line tool, both fetching from the loopback
// service double over TLS: one large download to a file, and a burst of small requests on
// one connection (pool reuse). Ours and curl run by turns in every round; every round's ratio,
// their minimum and median and the load average are printed at the end. Every folder made
// here is removed when the program ends.
// Run by hand: build/bench/bench/bench_http_download (HTTP_DOWNLOAD_ROUNDS, 10 by default)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/strings.hpp"
#include "interleaved_rounds.hpp"
#include "release_settings.hpp"
#include "support/settings_file.hpp"
#include "utils/http_clients.hpp"

namespace {

using namespace tarvelin;
namespace hosts = test::hosts;

constexpr std::size_t kBlobBytes = std::size_t{64} << 20;
constexpr int kSmallRequests = 50;

std::unique_ptr<test::ServiceWorld>& world_slot() {
  static std::unique_ptr<test::ServiceWorld> w;
  return w;
}

test::ServiceWorld& world() {
  auto& w = world_slot();
  if (!w) {
    w = std::make_unique<test::ServiceWorld>();
    bench::write_release_settings(*w);
    w->svc.on(hosts::download, "GET", "/blob", test::Reply::bytes(std::string(kBlobBytes, 'b')));
    w->svc.on(hosts::download, "GET", "/small", test::Reply::json(R"({"ok":true})"));
  }
  return *w;
}

std::string curl_cli(const std::string& rest) {
  auto& w = world();
  std::string resolve;
  for (const auto& entry : w.svc.resolve_entries()) resolve += " --resolve " + entry;
  return cat("curl -sS --fail --cacert ", w.svc.ca_file().string(), resolve, " ", rest);
}

struct Rounds {
  std::string load_before;
  bench::RoundTimes download, small;
};
Rounds& rounds() {
  static Rounds r;
  return r;
}

// Each iteration is a round: our client's download to a file, then curl's.
void BM_Download64MiBRounds(benchmark::State& state) {
  auto& w = world();
  if (rounds().load_before.empty()) rounds().load_before = bench::load_average_text();
  auto client = utils::build_download_client();
  if (!client) return state.SkipWithError(client.error().c_str());
  const auto ours_target = w.home.root() / "ours.bin";
  const auto curl_target = w.home.root() / "curl.bin";
  http::Request r;
  r.url = w.svc.url(hosts::download, "/blob");
  const std::string command = curl_cli(cat("-o ", curl_target.string(), " ", r.url));
  for (auto _ : state) {
    bool ok = true;
    const double ours = bench::seconds_of([&] {
      auto got = client->download_to_file(r, ours_target);
      ok = got && std::filesystem::file_size(ours_target) == kBlobBytes;
    });
    if (!ok) return state.SkipWithError("download failed");
    const double curl = bench::seconds_of([&] { ok = std::system(command.c_str()) == 0; });
    if (!ok) return state.SkipWithError("curl failed");
    state.SetIterationTime(ours);
    bench::note_round(rounds().download, ours, curl);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobBytes));
}

// Each iteration is a round: 50 small requests through our client, then one curl for all 50.
void BM_50SmallRequestsRounds(benchmark::State& state) {
  auto& w = world();
  if (rounds().load_before.empty()) rounds().load_before = bench::load_average_text();
  auto client = utils::build_api_client();
  if (!client) return state.SkipWithError(client.error().c_str());
  http::Request r;
  r.url = w.svc.url(hosts::download, "/small");
  std::string urls;
  for (int i = 0; i < kSmallRequests; ++i) urls += " " + r.url;
  const std::string command = curl_cli(cat("-o /dev/null", urls, " >/dev/null"));
  for (auto _ : state) {
    bool ok = true;
    const double ours = bench::seconds_of([&] {
      for (int i = 0; i < kSmallRequests && ok; ++i) ok = client->send(r).has_value();
    });
    if (!ok) return state.SkipWithError("request failed");
    const double curl = bench::seconds_of([&] { ok = std::system(command.c_str()) == 0; });
    if (!ok) return state.SkipWithError("curl failed");
    state.SetIterationTime(ours);
    bench::note_round(rounds().small, ours, curl);
  }
}

benchmark::IterationCount round_count() {
  return static_cast<benchmark::IterationCount>(bench::env_rounds("HTTP_DOWNLOAD_ROUNDS", 10));
}
BENCHMARK(BM_Download64MiBRounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(round_count());
BENCHMARK(BM_50SmallRequestsRounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(round_count());

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n64 MiB download to a file, ours against curl:");
  bench::print_rounds("ours", "curl", rounds().download, rounds().load_before);
  std::printf("\n%d small requests, ours against one curl for all:", kSmallRequests);
  bench::print_rounds("ours", "curl", rounds().small, rounds().load_before);
  world_slot().reset();  // stops the double and removes the home with both downloads
  return 0;
}
