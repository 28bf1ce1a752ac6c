// Our HTTP client against the curl command-line tool, both fetching from the loopback
// service double over TLS: one large download to a file, and a burst of small requests on
// one connection (pool reuse). Every folder made here is removed when the program ends.
// Run by hand: build/bench/bench/bench_http_download
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/strings.hpp"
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

void BM_OurClient_Download64MiB(benchmark::State& state) {
  auto& w = world();
  auto client = utils::build_download_client();
  if (!client) return state.SkipWithError(client.error().c_str());
  const auto target = w.home.root() / "ours.bin";
  http::Request r;
  r.url = w.svc.url(hosts::download, "/blob");
  for (auto _ : state) {
    auto got = client->download_to_file(r, target);
    if (!got || std::filesystem::file_size(target) != kBlobBytes) return state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobBytes));
}

void BM_CurlCli_Download64MiB(benchmark::State& state) {
  auto& w = world();
  const auto target = w.home.root() / "curl.bin";
  const std::string command = curl_cli(cat("-o ", target.string(), " ", w.svc.url(hosts::download, "/blob")));
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobBytes));
}

void BM_OurClient_50SmallRequests(benchmark::State& state) {
  auto& w = world();
  auto client = utils::build_api_client();
  if (!client) return state.SkipWithError(client.error().c_str());
  http::Request r;
  r.url = w.svc.url(hosts::download, "/small");
  for (auto _ : state)
    for (int i = 0; i < kSmallRequests; ++i)
      if (!client->send(r)) return state.SkipWithError("request failed");
}

void BM_CurlCli_50SmallRequests(benchmark::State& state) {
  auto& w = world();
  std::string urls;
  for (int i = 0; i < kSmallRequests; ++i) urls += " " + w.svc.url(hosts::download, "/small");
  const std::string command = curl_cli(cat("-o /dev/null", urls, " >/dev/null"));
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl failed");
}

BENCHMARK(BM_OurClient_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCli_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurClient_50SmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCli_50SmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world_slot().reset();  // stops the double and removes the home with both downloads
  return 0;
}
