#pragma once
// The generated game trees the file benchmarks work on: `count` files of random bytes, `bytes`
// in all with sizes spread around the mean, in 120 folders under mods/, config/ and
// libraries/ ("mods/group0/file0.bin", ...). The same seed gives the same tree.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "minecraft/index.hpp"

namespace tarvelin::bench {

// A size from the environment (a benchmark's tree is changed that way), else the fallback.
inline std::size_t env_number(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Writes the tree below `root` and calls `each(key, content)` for every file written, in
// order. Answers the bytes written.
template <class Each>
std::uint64_t write_bench_tree(const std::filesystem::path& root, std::size_t count, std::size_t bytes,
                               std::uint64_t seed, Each each) {
  const char* roots[] = {"mods", "config", "libraries"};
  std::mt19937_64 random(seed);
  const std::size_t mean = bytes / count;
  std::vector<char> data(2 * mean + 1);
  for (auto& c : data) c = static_cast<char>(random());
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t folder = i % 120;
    std::string key = std::string(roots[folder % 3]) + "/group" + std::to_string(folder) + "/file" +
                      std::to_string(i) + ".bin";
    std::size_t size = mean / 2 + random() % (mean + 1);
    std::size_t offset = random() % (data.size() - size);
    std::string_view content(data.data() + offset, size);
    std::filesystem::create_directories((root / key).parent_path());
    std::ofstream(root / key, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
    each(key, content);
    written += size;
  }
  return written;
}

// The tree in a fresh temporary folder ("tarvelin-{name}-bench-…"), with the build index that
// describes it (`files` only); removed with the object.
struct IndexedBenchTree {
  std::filesystem::path game;
  minecraft::IndexV3 index;
  std::uint64_t bytes = 0;

  IndexedBenchTree(std::string_view name, std::size_t count, std::size_t total, std::uint64_t seed) {
    std::string dir = (std::filesystem::temp_directory_path() / ("tarvelin-" + std::string(name) + "-bench-XXXXXX")).string();
    if (!::mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed: " + dir);
    game = dir;
    try {
      bytes = write_bench_tree(game, count, total, seed, [&](const std::string& key, std::string_view content) {
        index.files[key] = {digest::sha256_hex(content), content.size()};
      });
    } catch (...) {
      std::error_code ec;  // the destructor of an unfinished object does not run
      std::filesystem::remove_all(game, ec);
      throw;
    }
  }
  ~IndexedBenchTree() {
    std::error_code ec;
    std::filesystem::remove_all(game, ec);
  }
  IndexedBenchTree(const IndexedBenchTree&) = delete;
  IndexedBenchTree& operator=(const IndexedBenchTree&) = delete;
};

}  // namespace tarvelin::bench
