#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <vector>

#include "core/text.hpp"
#include "platform/linux/os_release.hpp"

namespace tarvelin::platform {
namespace {

std::string proc_value(const char* file, const char* key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key)) {
      const auto colon = line.find(':');
      return std::string(text::trim(std::string_view(line).substr(colon + 1)));
    }
  }
  return {};
}

TEST(SystemInfo, OsReleaseMajor) {
  struct Case {
    const char* content;
    std::optional<std::uint32_t> major;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", 12},
      {"VERSION_ID=22.04\n", 22},
      {"VERSION_ID='39'", 39},
      {"ID=arch\nBUILD_ID=rolling\n", std::nullopt},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"VERSION_ID=\"rolling\"\n", std::nullopt},
      {"VERSION_ID=99999999999\n", std::nullopt},
      {"# VERSION_ID=3\nMY_VERSION_ID=4\n", std::nullopt},
      {"VERSION_ID=1\nVERSION_ID=2\n", 2},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(linux_detail::os_release_major(c.content), c.major);
  }
}

TEST(SystemInfo, ReadsThisMachine) {
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(os_version().build, u.release);

  const std::uint64_t kib = std::stoull(proc_value("/proc/meminfo", "MemTotal"));
  EXPECT_EQ(total_memory_bytes(), kib * 1024);

  EXPECT_GE(logical_cpu_count(), 1u);
  EXPECT_GE(physical_core_count(), 1u);
  EXPECT_LE(physical_core_count(), logical_cpu_count());

#if defined(__x86_64__)
  // The kernel shows the same brand string, trimmed (it names the model itself only for
  // processors without one).
  const auto brand = cpu_brand();
  EXPECT_EQ(cpu_brand(), brand);
  if (brand && !text::is_blank(*brand)) {
    EXPECT_LE(brand->size(), 48u);
    EXPECT_EQ(brand->find('\0'), std::string::npos);
    EXPECT_EQ(std::string(text::trim(*brand)), proc_value("/proc/cpuinfo", "model name"));
  }
#endif
}

TEST(SystemInfo, MemTotalFromMeminfo) {
  struct Case {
    const char* text;
    std::uint64_t bytes;  // 0 = an error
  };
  const std::vector<Case> cases = {
      {"MemTotal:       16625664 kB\nMemFree:  1 kB\n", 16625664ull * 1024},
      {"MemFree:  1 kB\nMemTotal:\t2048 kB", 2048ull * 1024},
      {"MemTotal: 4096\n", 4096},
      {"MemFree: 1 kB\n", 0},
      {"MemTotal: lots kB\n", 0},
      {"MemTotal: 5 MB\n", 0},
      {"MemTotal: 99999999999999999999 kB\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    auto r = parse_meminfo_total(c.text);
    if (c.bytes == 0) {
      EXPECT_FALSE(r) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << r.error();
      EXPECT_EQ(*r, c.bytes) << c.text;
    }
  }
}

TEST(SystemInfo, AvailableMemoryFromMeminfo) {
  const char* text = "MemTotal: 8000 kB\nMemFree: 1000 kB\nMemAvailable:    3000 kB\n";
  EXPECT_EQ(parse_meminfo_figure(text, "MemAvailable"), 3000ull * 1024);
  EXPECT_EQ(parse_meminfo_figure(text, "MemFree"), 1000ull * 1024);
  EXPECT_FALSE(parse_meminfo_figure("MemTotal: 8000 kB\n", "MemAvailable"));
  EXPECT_FALSE(parse_meminfo_figure("MemAvailableX: 1 kB\n", "MemAvailable")) << "the whole name, colon included";

  const auto total = total_memory_bytes();
  const auto available = available_memory_bytes();
  ASSERT_TRUE(total && available);
  EXPECT_GT(*available, 0u);
  EXPECT_LE(*available, *total);
}

TEST(SystemInfo, ThisMachineHasMemory) {
  auto total = total_memory_bytes();
  ASSERT_TRUE(total) << total.error();
  EXPECT_GT(*total, 64ull * 1024 * 1024);
}

}  // namespace
}  // namespace tarvelin::platform
