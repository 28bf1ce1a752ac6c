// Reading and writing a build index of 20,000 files: the strict record reader and writer
// against nlohmann-json's own DOM parser and dump, in the same run.
//
//   bench_json_read   (JSON_READ_FILES changes the number of files)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/strings.hpp"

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

void BM_StrictRecordRead(benchmark::State& state) {
  for (auto _ : state) {
    auto index = tarvelin::json::read<Index>(index_text());
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index_text().size()));
}

void BM_StrictTreeParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = tarvelin::json::parse(index_text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index_text().size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(index_text());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index_text().size()));
}

void BM_RecordWrite(benchmark::State& state) {
  auto index = *tarvelin::json::read<Index>(index_text());
  for (auto _ : state) {
    auto text = tarvelin::json::to_string(index);
    benchmark::DoNotOptimize(text);
  }
}

void BM_NlohmannDump(benchmark::State& state) {
  auto value = nlohmann::json::parse(index_text());
  for (auto _ : state) {
    auto text = value.dump();
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_StrictRecordRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictTreeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
