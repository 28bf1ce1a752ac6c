// The source tree's layering: every quoted include "folder/file" under src/ may only name a
// folder of the same layer or below, in the order
//   core, platform < utils < launcher, twitch < java < minecraft < main < shell.
// launcher/ and twitch/ sit side by side and never include each other. The process entry,
// main/entry.cpp, is the composition root with the shell and may include any layer.
// A second table names the operating system's headers: only src/platform and src/shell may
// include them, so every other folder reaches the OS through platform/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/strings.hpp"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

struct Layer {
  int rank;
  bool sibling_free;  // may include others of its rank (core and platform are one band)
};

const std::map<std::string, Layer, std::less<>> kLayers = {
    {"core", {0, true}},     {"platform", {0, true}},  {"utils", {1, true}},
    {"launcher", {2, false}}, {"twitch", {2, false}},  {"java", {3, true}},
    {"minecraft", {4, true}}, {"main", {5, true}},      {"shell", {6, true}},
};

bool allowed(const std::string& from, const std::string& to) {
  if (from == to) return true;
  auto a = kLayers.find(from);
  auto b = kLayers.find(to);
  if (a == kLayers.end() || b == kLayers.end()) return false;
  if (b->second.rank < a->second.rank) return true;
  return b->second.rank == a->second.rank && a->second.sibling_free && b->second.sibling_free;
}

// The C and C++ sources below `src`, as paths relative to it.
std::vector<fs::path> source_files(const fs::path& src) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    fs::path rel = fs::relative(entry.path(), src);
    const std::string ext = rel.extension().string();
    if (ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".c" || ext == ".inc") out.push_back(std::move(rel));
  }
  return out;
}

// "file:line: folder -> included" for each include that breaks the table, and for each
// source file in a folder the table does not name.
std::vector<std::string> layering_violations(const fs::path& src) {
  static const std::regex include_line(R"(^\s*#\s*include\s*"([^"/]+)/[^"]+")");
  std::vector<std::string> out;
  for (const fs::path& rel : source_files(src)) {
    const std::string from = rel.begin()->string();
    if (rel.generic_string() == "main/entry.cpp") continue;
    if (!kLayers.contains(from)) {
      out.push_back(cat(rel.generic_string(), ": folder ", from, " has no layer"));
      continue;
    }
    std::ifstream in(src / rel);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      if (!allowed(from, m[1].str()))
        out.push_back(cat(rel.generic_string(), ":", n, ": ", from, " -> ", m[1].str()));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Headers of the operating system rather than of the language or a library: POSIX and Linux.
bool is_os_header(const std::string& name) {
  static const std::vector<std::string> kFolders = {"sys/", "arpa/", "netinet/", "net/", "linux/", "asm/", "bits/"};
  static const std::vector<std::string> kFiles = {
      "unistd.h", "fcntl.h", "dirent.h", "pthread.h", "poll.h", "spawn.h", "signal.h",  "pwd.h",
      "grp.h",    "netdb.h", "ifaddrs.h", "dlfcn.h",  "termios.h", "sched.h", "semaphore.h", "syscall.h"};
  for (const auto& folder : kFolders)
    if (name.starts_with(folder)) return true;
  return std::find(kFiles.begin(), kFiles.end(), name) != kFiles.end();
}

// The folders that may include the operating system's headers.
bool may_include_os_headers(const std::string& folder) { return folder == "platform" || folder == "shell"; }

// "file:line: folder -> <header>" for each operating-system header included outside the
// folders allowed to, and each getenv("HOME") there (the profile folder comes from platform/).
std::vector<std::string> os_header_violations(const fs::path& src) {
  static const std::regex system_include(R"(^\s*#\s*include\s*<([^>]+)>)");
  std::vector<std::string> out;
  for (const fs::path& rel : source_files(src)) {
    const std::string from = rel.begin()->string();
    if (may_include_os_headers(from)) continue;
    std::ifstream in(src / rel);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::smatch m;
      if (std::regex_search(line, m, system_include) && is_os_header(m[1].str()))
        out.push_back(cat(rel.generic_string(), ":", n, ": ", from, " -> <", m[1].str(), ">"));
      if (line.find("getenv(\"HOME\")") != std::string::npos)
        out.push_back(cat(rel.generic_string(), ":", n, ": ", from, " -> getenv(\"HOME\")"));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Layering, PlantedViolationsAreFound) {
  const auto found = layering_violations(fs::path(TARVELIN_SOURCE_DIR) / "tests/layering/fixture/src");
  EXPECT_EQ(found, (std::vector<std::string>{
                       "core/upward.hpp:3: core -> launcher",
                       "launcher/sideways.hpp:2: launcher -> twitch",
                       "main/not_entry.cpp:1: main -> shell",
                       "minecraft/upward.hpp:4: minecraft -> main",
                       "twitch/sideways.hpp:2: twitch -> launcher",
                   }));
}

TEST(Layering, PlantedOsAccessIsFound) {
  const auto found = os_header_violations(fs::path(TARVELIN_SOURCE_DIR) / "tests/layering/fixture/src");
  EXPECT_EQ(found, (std::vector<std::string>{
                       "core/os_access.cpp:1: core -> <unistd.h>",
                       "core/os_access.cpp:2: core -> <sys/stat.h>",
                       "core/os_access.cpp:7: core -> getenv(\"HOME\")",
                       "minecraft/os_access.hpp:3: minecraft -> <fcntl.h>",
                       "minecraft/os_access.hpp:4: minecraft -> <dirent.h>",
                   }));
}

TEST(Layering, OnlyPlatformAndShellReachTheOs) {
  const auto found = os_header_violations(fs::path(TARVELIN_SOURCE_DIR) / "src");
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST(Layering, TheSourceTreePointsDownOnly) {
  const auto found = layering_violations(fs::path(TARVELIN_SOURCE_DIR) / "src");
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace tarvelin
