#include "platform/mapped_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPiece = 256 << 10;

using test::random_text;
using test::write_file;

File open_read(const fs::path& path) {
  auto file = open_file(path);
  EXPECT_TRUE(file.has_value());
  return file ? std::move(*file) : File{};
}

class MappedRead : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path path = home.root() / "client.jar";
};

// Sizes around a piece and across the 64 MiB mapping window: every byte handed over once, in
// order, in pieces no larger than asked.
TEST_F(MappedRead, HandsOverTheWholeFileInOrder) {
  std::uint32_t seed = 3;
  for (std::size_t size : {std::size_t{1}, kPiece - 1, kPiece, kPiece + 1, (std::size_t{64} << 20) + 5}) {
    SCOPED_TRACE(size);
    const std::string bytes = random_text(size, seed++);
    write_file(path, bytes);
    File file = open_read(path);
    std::string got;
    std::size_t largest = 0;
    auto answer = read_mapped(file, kPiece, [&](const unsigned char* data, std::size_t n) {
      got.append(reinterpret_cast<const char*>(data), n);
      largest = std::max(largest, n);
    });
    ASSERT_EQ(answer, size);
    EXPECT_LE(largest, kPiece);
    EXPECT_TRUE(got == bytes);
  }
}

// What cannot be mapped is left to the ordinary read, with nothing handed over.
TEST_F(MappedRead, EmptyFilesFoldersAndDevicesAreNotMapped) {
  write_file(path, "");
  const fs::path folder = home.root() / "mods";
  fs::create_directory(folder);
  for (const fs::path& p : {path, folder, fs::path("/dev/zero")}) {
    SCOPED_TRACE(p.string());
    File file = open_read(p);
    bool called = false;
    EXPECT_EQ(read_mapped(file, kPiece, [&](const unsigned char*, std::size_t) { called = true; }), std::nullopt);
    EXPECT_FALSE(called);
  }
}

// Another program cutting the file short while it is read (here: the reader itself, through a
// second descriptor, at the first piece) makes the rest of the mapping fault: the read answers
// nothing instead of the process ending, and a later read sees the shorter file.
TEST_F(MappedRead, AFileCutShortWhileReadAnswersNothing) {
  const std::string bytes = random_text(std::size_t{3} << 20, 9);
  for (std::size_t cut : {std::size_t{0}, std::size_t{100'000}, std::size_t{2} << 20}) {
    SCOPED_TRACE(cut);
    write_file(path, bytes);
    File file = open_read(path);
    std::size_t pieces = 0;
    auto answer = read_mapped(file, kPiece, [&](const unsigned char* data, std::size_t n) {
      if (pieces++ == 0) fs::resize_file(path, cut);
      volatile unsigned char sum = 0;
      for (std::size_t i = 0; i < n; i += 4096) sum = sum + data[i];  // touch every page
    });
    EXPECT_EQ(answer, std::nullopt);

    std::string got;
    File again = open_read(path);
    auto second = read_mapped(again, kPiece, [&](const unsigned char* data, std::size_t n) {
      got.append(reinterpret_cast<const char*>(data), n);
    });
    if (cut == 0) {
      EXPECT_EQ(second, std::nullopt);
    } else {
      EXPECT_EQ(second, cut);
      EXPECT_TRUE(got == bytes.substr(0, cut));
    }
  }
}

// Only a fault in a mapping being read is taken over: one anywhere else still ends the process
// as it did before the reader's handler was there.
TEST_F(MappedRead, OtherFaultsStillEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_file(path, random_text(1 << 20, 5));
  EXPECT_DEATH(
      {
        File file = open_read(path);
        (void)read_mapped(file, kPiece, [](const unsigned char*, std::size_t) {});
        const int fd = ::open(path.c_str(), O_RDWR);
        void* mapped = ::mmap(nullptr, 1 << 20, PROT_READ, MAP_SHARED, fd, 0);
        // This child made a home of its own and ends by the fault: it removes that home
        // first, the open file and its mapping staying usable.
        std::filesystem::remove_all(home.root());
        ::ftruncate(fd, 0);
        volatile unsigned char byte = static_cast<const unsigned char*>(mapped)[8192];
        (void)byte;
        std::fprintf(stderr, "still running\n");
        std::exit(0);
      },
      "");
}

}  // namespace
}  // namespace tarvelin::platform
