// Natives extraction, the file work a player waits for on every launch: our
// extract_natives_from_jar against `unzip -o -j -qq JAR '*.so' -d DIR` on the same jar (48
// native libraries of 256 KiB to 2 MiB among 400 class files, deflated), both writing into a
// fresh folder per run. The two run by turns in every round; prints every round's ratio, their
// minimum and median and the load average at the end, and removes the jar and the outputs.
//
//   bench_natives_extract (NATIVES_BENCH_ROUNDS, 20 by default)
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "interleaved_rounds.hpp"
#include "minecraft/natives.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct BenchJar {
  fs::path folder;
  fs::path jar;
  BenchJar() {
    std::string dir = (fs::temp_directory_path() / "tarvelin-natives-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    folder = dir;
    jar = folder / "lwjgl-3.3.3-natives-linux.jar";
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_open_filename(writer, jar.c_str());
    std::mt19937_64 random(7);
    auto add = [&](const std::string& name, std::size_t size, bool compressible) {
      std::string data(size, '\0');
      for (std::size_t i = 0; i < size; ++i) data[i] = compressible ? static_cast<char>('a' + (i % 13)) : static_cast<char>(random());
      archive_entry* entry = archive_entry_new();
      archive_entry_set_pathname(entry, name.c_str());
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(size));
      archive_write_header(writer, entry);
      archive_write_data(writer, data.data(), data.size());
      archive_entry_free(entry);
    };
    for (int i = 0; i < 400; ++i) add("org/lwjgl/Class" + std::to_string(i) + ".class", 4096, true);
    for (int i = 0; i < 48; ++i) add("linux/x64/org/lwjgl/liblwjgl" + std::to_string(i) + ".so", (256 << 10) * (1 + i % 8), i % 2 == 0);
    archive_write_close(writer);
    archive_write_free(writer);
  }
  ~BenchJar() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

const BenchJar& bench_jar() {
  static BenchJar jar;
  return jar;
}

fs::path fresh_output() {
  fs::path out = bench_jar().folder / "natives";
  fs::remove_all(out);
  fs::create_directories(out);
  return out;
}

bool unzip_into(const fs::path& out) {
  std::vector<std::string> args = {"unzip", "-o", "-j", "-qq", bench_jar().jar.string(), "*.so", "-d", out.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  return ::posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) == 0 && ::waitpid(pid, &status, 0) >= 0 &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Each iteration is a round: our extraction, then unzip's, each into a fresh folder.
void BM_ExtractRounds(benchmark::State& state) {
  tarvelin::bench::comparison().load_before = tarvelin::bench::load_average_text();
  for (auto _ : state) {
    fs::path out = fresh_output();
    bool ok = true;
    const double ours = tarvelin::bench::seconds_of([&] {
      auto count = tarvelin::minecraft::extract_natives_from_jar(bench_jar().jar, out);
      ok = count && *count == 48;
    });
    if (!ok) return state.SkipWithError("extraction failed");
    out = fresh_output();
    const double unzip = tarvelin::bench::seconds_of([&] { ok = unzip_into(out); });
    if (!ok) return state.SkipWithError("unzip failed");
    state.SetIterationTime(ours);
    tarvelin::bench::note_round(tarvelin::bench::comparison().times, ours, unzip);
  }
}

BENCHMARK(BM_ExtractRounds)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(static_cast<benchmark::IterationCount>(tarvelin::bench::env_rounds("NATIVES_BENCH_ROUNDS", 20)));

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nours against unzip:");
  tarvelin::bench::print_rounds("ours", "unzip", tarvelin::bench::comparison().times, tarvelin::bench::comparison().load_before);
  return 0;
}
