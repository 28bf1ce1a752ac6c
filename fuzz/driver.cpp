// Runs one fuzz target outside libFuzzer.
//
// Given paths, it feeds the target every named file, and every file of a named folder in
// name order; that is how the test suite replays a target's corpus and its crash cases.
// Given none, it feeds one input read from standard input: that is how afl-fuzz runs it
// (afl-g++'s classic instrumentation has a fork server but no persistent mode). libFuzzer builds
// of the targets bring their own main instead.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void feed(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool feed_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << path << '\n';
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  feed(bytes);
  return true;
}

// Every regular file below `folder`, sorted by path so runs are repeatable.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::string bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    feed(bytes);
    return 0;
  }
  std::size_t fed = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      for (const auto& file : files_below(path)) {
        if (!feed_file(file)) return 1;
        ++fed;
      }
    } else if (std::filesystem::exists(path, ec)) {
      if (!feed_file(path)) return 1;
      ++fed;
    }
  }
  std::cout << "fed " << fed << " inputs\n";
  return 0;
}
