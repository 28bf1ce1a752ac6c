#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarvelin::platform {
namespace {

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

TEST(SystemInfo, ThisMachineHasMemory) {
  auto total = total_memory_bytes();
  ASSERT_TRUE(total) << total.error();
  EXPECT_GT(*total, 64ull * 1024 * 1024);
}

}  // namespace
}  // namespace tarvelin::platform
