// Natives extraction, the file work a player waits for on every launch: our
// extract_natives_from_jar against `unzip -o -j -qq JAR '*.so' -d DIR` on the same jar (48
// native libraries of 256 KiB to 2 MiB among 400 class files, deflated), both writing into a
// fresh folder per run. Prints the time of each and the ratio at the end.
//
//   bench_natives_extract [--benchmark_repetitions=N]
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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

void BM_ExtractNatives(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = fresh_output();
    state.ResumeTiming();
    auto count = tarvelin::minecraft::extract_natives_from_jar(bench_jar().jar, out);
    if (!count || *count != 48) state.SkipWithError("extraction failed");
  }
}

void BM_UnzipReference(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path out = fresh_output();
    state.ResumeTiming();
    std::vector<std::string> args = {"unzip", "-o", "-j", "-qq", bench_jar().jar.string(), "*.so", "-d", out.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) < 0 ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("unzip failed");
    }
  }
}

BENCHMARK(BM_ExtractNatives)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
