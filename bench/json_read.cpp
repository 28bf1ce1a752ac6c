// Reading and writing a build index of 20,000 files: the strict record reader and writer
// against nlohmann-json's own DOM parser and dump, in the same run. Ours and nlohmann run by
// turns in every round; every round's ratio, their minimum and median and the load average are
// printed at the end.
//
//   bench_json_read   (JSON_READ_FILES changes the number of files, JSON_READ_ROUNDS the rounds,
//                      20 by default)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/strings.hpp"
#include "interleaved_rounds.hpp"

namespace {

struct FileMeta {
  std::string sha256;
  std::uint64_t size = 0;
};

struct Index {
  std::uint32_t schema = 0;
  std::string base_url;
  std::vector<std::string> managed_dirs;
  std::map<std::string, FileMeta> files;
  std::optional<std::string> news_url;
};

}  // namespace

template <>
struct tarvelin::json::Record<FileMeta> {
  static constexpr std::string_view name = "FileMetaV3";
  static constexpr bool positional = true;
  static constexpr auto fields =
      std::tuple{json::field("sha256", &FileMeta::sha256), json::field("size", &FileMeta::size)};
};

template <>
struct tarvelin::json::Record<Index> {
  static constexpr std::string_view name = "IndexV3";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("schema", &Index::schema, json::or_default),
                                            json::field("base_url", &Index::base_url),
                                            json::field("managed_dirs", &Index::managed_dirs, json::or_default),
                                            json::field("files", &Index::files, json::or_default),
                                            json::field("news_url", &Index::news_url)};
};

namespace {

std::size_t file_count() {
  const char* value = std::getenv("JSON_READ_FILES");
  return value && *value ? std::strtoull(value, nullptr, 10) : 20000;
}

const std::string& index_text() {
  static const std::string text = [] {
    std::string out = R"({"schema":3,"base_url":"https://dl.example/build/","managed_dirs":["mods","config"],"files":{)";
    for (std::size_t i = 0; i < file_count(); ++i) {
      if (i) out += ',';
      out += tarvelin::cat("\"mods/pack/file-", i, ".jar\":{\"sha256\":\"",
                           std::string(64, static_cast<char>('a' + i % 6)), "\",\"size\":", 1000 + i * 7, "}");
    }
    out += "}}";
    return out;
  }();
  return text;
}

struct Rounds {
  std::string load_before;
  tarvelin::bench::RoundTimes record_read, tree_parse, record_write;
};
Rounds& rounds() {
  static Rounds r;
  return r;
}

// Each iteration is a round: the strict record read, the strict tree parse, then nlohmann's
// parse, each ratio taken against that parse.
void BM_ReadRounds(benchmark::State& state) {
  if (rounds().load_before.empty()) rounds().load_before = tarvelin::bench::load_average_text();
  for (auto _ : state) {
    const double record = tarvelin::bench::seconds_of([] {
      auto index = tarvelin::json::read<Index>(index_text());
      benchmark::DoNotOptimize(index);
    });
    const double tree = tarvelin::bench::seconds_of([] {
      auto value = tarvelin::json::parse(index_text());
      benchmark::DoNotOptimize(value);
    });
    const double nlohmann = tarvelin::bench::seconds_of([] {
      auto value = nlohmann::json::parse(index_text());
      benchmark::DoNotOptimize(value);
    });
    state.SetIterationTime(record);
    tarvelin::bench::note_round(rounds().record_read, record, nlohmann);
    tarvelin::bench::note_round(rounds().tree_parse, tree, nlohmann);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index_text().size()));
}

// Each iteration is a round: the record writer, then nlohmann's dump of the same index.
void BM_WriteRounds(benchmark::State& state) {
  if (rounds().load_before.empty()) rounds().load_before = tarvelin::bench::load_average_text();
  auto index = *tarvelin::json::read<Index>(index_text());
  auto value = nlohmann::json::parse(index_text());
  for (auto _ : state) {
    const double ours = tarvelin::bench::seconds_of([&] {
      auto text = tarvelin::json::to_string(index);
      benchmark::DoNotOptimize(text);
    });
    const double dump = tarvelin::bench::seconds_of([&] {
      auto text = value.dump();
      benchmark::DoNotOptimize(text);
    });
    state.SetIterationTime(ours);
    tarvelin::bench::note_round(rounds().record_write, ours, dump);
  }
}

benchmark::IterationCount round_count() {
  return static_cast<benchmark::IterationCount>(tarvelin::bench::env_rounds("JSON_READ_ROUNDS", 20));
}
BENCHMARK(BM_ReadRounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(round_count());
BENCHMARK(BM_WriteRounds)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(round_count());

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nthe strict record read against nlohmann's parse:");
  tarvelin::bench::print_rounds("record", "nlohmann", rounds().record_read, rounds().load_before);
  std::printf("\nthe strict tree parse against nlohmann's parse:");
  tarvelin::bench::print_rounds("tree", "nlohmann", rounds().tree_parse, rounds().load_before);
  std::printf("\nthe record writer against nlohmann's dump:");
  tarvelin::bench::print_rounds("record", "dump", rounds().record_write, rounds().load_before);
  return 0;
}
