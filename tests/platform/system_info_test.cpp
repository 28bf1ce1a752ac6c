/*
 * Checks the readers of system facts in two ways. The text parsers get short made-up contents, and
 * the functions that take a root folder get a small imitation of /etc, /usr/lib, /proc and /sys,
 * so the expected figures are exact. The tests on the running machine cannot know the figures
 * beforehand; they compare the results with the same system files read separately, or check
 * relations that must hold, such as no more cores than logical processors.
 */
#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/text.hpp"
#include "platform/linux/os_release.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::platform {
namespace {

// Takes the first line that begins with the key and returns what follows the colon, trimmed. A
// missing file or key gives an empty string, on which the number conversion in the caller throws
// and so fails the test.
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
    // Only the digits before the first dot count, so 22.04 gives 22, and of two assignments the
    // last one wins. No value results when the text is empty or not a number, when it does not fit
    // 32 bits, as with 99999999999, or when VERSION_ID is not the whole name at the start of its
    // line.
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

TEST(SystemInfo, OsReleaseValuesAndBuildText) {
  struct Case {
    const char* content;
    std::optional<std::string> id;
    // The ID, a blank and the version, or the ID alone when the version is missing or empty. A
    // missing ID stays nullopt in the field above but becomes "linux" here, so "VERSION_ID=39"
    // gives "linux 39".
    std::string build;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nID=debian\n", "debian", "debian 12"},
      {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"22.04\"\n", "ubuntu", "ubuntu 22.04"},
      {"ID=arch\nBUILD_ID=rolling\n", "arch", "arch"},                       // no version
      {"VERSION_ID=39\n", std::nullopt, "linux 39"},                            // the format's default ID
      {"ID='opensuse-leap'\nVERSION_ID='15.5'\r\n", "opensuse-leap", "opensuse-leap 15.5"},
      {"ID=\"my\\\"os\"\nVERSION_ID=\"\"\n", "my\"os", "my\"os"},          // an escape; an empty version
      {"MY_ID=x\n# ID=y\nIDENT=z\n", std::nullopt, "linux"},
      {"ID=first\nID=second\n", "second", "second"},
      {"", std::nullopt, "linux"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(linux_detail::os_release_value(c.content, "ID"), c.id);
    EXPECT_EQ(linux_detail::os_release_build(c.content), c.build);
  }
}

// The version and the memory come from the files below the root given; the kernel release is
// none of it.
TEST(SystemInfo, VersionAndInstalledMemoryFromTheSystemFiles) {
  namespace fs = std::filesystem;
  test::TempHome home;
  struct Case {
    const char* what;
    // nullopt means that the file is not created at all, which is different from an empty one.
    std::optional<std::string> etc_release, lib_release, meminfo, block_size;
    int blocks;
    // Empty when neither release file exists, whereas an empty text passed to os_release_build
    // gives "linux".
    std::string build;
    std::optional<std::uint32_t> major;
    // Number of blocks times block size, which is written in hexadecimal without a prefix: 8000000
    // is 2^27 bytes or 128 MiB, and 128 such blocks make 16 GiB. MemTotal counts only when the
    // size is missing or unreadable, or no block is listed; 4096 kB then gives 4194304 bytes.
    std::optional<std::uint64_t> memory;
  } cases[] = {
      {"blocks", "ID=debian\nVERSION_ID=\"12\"\n", std::nullopt, "MemTotal: 16000000 kB\n", "8000000\n", 128,
       "debian 12", 12, 128ull << 27},
      {"/etc first", "ID=debian\nVERSION_ID=13\n", "ID=other\n", std::nullopt, "80000000", 3, "debian 13", 13, 3ull << 31},
      {"/usr/lib when /etc has none", std::nullopt, "ID=fedora\nVERSION_ID=39\n", "MemTotal: 2048 kB\n", std::nullopt, 0,
       "fedora 39", 39, 2048ull * 1024},
      {"no block size: MemTotal", std::nullopt, std::nullopt, "MemTotal: 4096 kB\n", std::nullopt, 4, "", std::nullopt,
       4096ull * 1024},
      {"unreadable block size: MemTotal", std::nullopt, std::nullopt, "MemTotal: 4096 kB\n", "0x8000000", 4, "",
       std::nullopt, 4096ull * 1024},
      {"no blocks listed: MemTotal", std::nullopt, std::nullopt, "MemTotal: 4096 kB\n", "8000000", 0, "", std::nullopt,
       4096ull * 1024},
      {"nothing to read", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, "", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A root of its own for each case keeps files of one case from being found by the next.
    const fs::path root = home.root() / ("root" + std::to_string(n++));
    const fs::path memory = root / "sys/devices/system/memory";
    fs::create_directories(root / "etc");
    fs::create_directories(root / "usr/lib");
    fs::create_directories(root / "proc");
    fs::create_directories(memory);
    if (c.etc_release) test::write_file(root / "etc/os-release", *c.etc_release);
    if (c.lib_release) test::write_file(root / "usr/lib/os-release", *c.lib_release);
    if (c.meminfo) test::write_file(root / "proc/meminfo", *c.meminfo);
    if (c.block_size) test::write_file(memory / "block_size_bytes", *c.block_size);
    // The numbers have gaps: three blocks are memory0, memory2 and memory4. The folders must
    // therefore be counted, since working from the highest number would give five.
    for (int b = 0; b < c.blocks; ++b) fs::create_directories(memory / ("memory" + std::to_string(b * 2)));
    // Beside the blocks the kernel lists files and folders of other names.
    fs::create_directories(memory / "power");
    // This name shares the prefix and ends in a digit, but is no block; counting it would turn the
    // 128 blocks of the first case into 129.
    fs::create_directories(memory / "memoryx1");
    test::write_file(memory / "auto_online_blocks", "online\n");

    const OsVersion os = os_version(root);
    EXPECT_EQ(os.build, c.build);
    EXPECT_EQ(os.major, c.major);
    const auto bytes = installed_memory_bytes(root);
    // A failed result is turned into nullopt, so errors and figures can be compared with the same
    // field.
    EXPECT_EQ(bytes ? std::optional<std::uint64_t>(*bytes) : std::nullopt, c.memory);
  }
}

TEST(SystemInfo, ReadsThisMachine) {
  std::ifstream release("/etc/os-release");
  if (!release) release.open("/usr/lib/os-release");
  std::stringstream content;
  content << release.rdbuf();
  EXPECT_EQ(os_version().build, linux_detail::os_release_build(content.str()));
  EXPECT_EQ(os_version().major, linux_detail::os_release_major(content.str()));

  // The kernel writes kB but means units of 1024 bytes.
  const std::uint64_t kib = std::stoull(proc_value("/proc/meminfo", "MemTotal"));
  EXPECT_EQ(total_memory_bytes(), kib * 1024);
  // The installed memory holds what the kernel leaves to programs and what it keeps.
  const auto installed = installed_memory_bytes();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_GE(*installed, kib * 1024);

  EXPECT_GE(logical_cpu_count(), 1u);
  EXPECT_GE(physical_core_count(), 1u);
  EXPECT_LE(physical_core_count(), logical_cpu_count());

#if defined(__x86_64__)
  // The kernel shows the same brand string, trimmed (it names the model itself only for
  // processors without one).
  const auto brand = cpu_brand();
  EXPECT_EQ(cpu_brand(), brand);
  // A processor without a brand string is accepted, so the checks below run only when there is
  // something to compare.
  if (brand && !text::is_blank(*brand)) {
    // The x86 brand string takes up at most 48 bytes, padded with zero bytes; a longer text or a
    // zero byte inside would mean that the padding was kept.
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
  // A figure with kB is multiplied by 1024, one without a unit is taken as bytes, so 4096 stays
  // 4096. Another unit, a word in place of the number, or a number too large for 64 bits is an
  // error and not a rounded or cut value.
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
  // Both results are dereferenced below, so the test has to stop here if either is missing.
  ASSERT_TRUE(total && available);
  EXPECT_GT(*available, 0u);
  EXPECT_LE(*available, *total);
}

TEST(SystemInfo, ThisMachineHasMemory) {
  auto total = total_memory_bytes();
  ASSERT_TRUE(total) << total.error();
  // The bound of 67108864 bytes also catches a forgotten conversion: 16 GiB left in kB would read
  // 16777216 and fail.
  EXPECT_GT(*total, 64ull * 1024 * 1024);
}

}  // namespace
}  // namespace tarvelin::platform
