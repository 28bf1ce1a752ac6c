#include "core/inflate_ahead.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::files {
namespace {

namespace fs = std::filesystem;

// One gzip member holding `data`.
std::string gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Several MiB that compress about 2:1, so the stream spans many blocks and input reads.
std::string text_like(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>('a' + random() % 16);
  return data;
}

// Everything the reader hands out, or the first error.
Result<std::string> read_all(const fs::path& file) {
  auto opened = platform::open_file(file);
  if (!opened) return fail(opened.error().text());
  InflateAhead reader(*opened);
  std::string out;
  for (;;) {
    auto block = reader.next();
    if (!block) return fail(block.error());
    if (block->empty()) return out;
    out.append(*block);
  }
}

TEST(InflateAhead, HandsOnTheWholeStream) {
  test::TempHome home;
  const std::string big = text_like(5 << 20, 1);
  const std::string other = text_like(300 * 1024, 2);
  std::string corrupt = gzip(big);
  corrupt[corrupt.size() - 6] ^= 0x55;  // the stored CRC-32
  struct Case {
    std::string label;
    std::string file;
    std::string expected;   // when `error` is empty
    std::string error;      // the start of the error text
  };
  const std::vector<Case> cases = {
      {"one member", gzip(big), big, ""},
      {"members one after another", gzip(big) + gzip(other), big + other, ""},
      {"bytes after the last member", gzip(other) + "not gzip", other, ""},
      {"an empty member", gzip(""), "", ""},
      {"not gzip at all", "plain bytes", "plain bytes", ""},
      {"an empty file", "", "", ""},
      {"cut short", gzip(big).substr(0, 100000), "", "gzip: входные данные обрываются"},
      {"cut in the trailer", gzip(other).substr(0, gzip(other).size() - 3), "", "gzip: входные данные обрываются"},
      {"a wrong CRC", corrupt, "", "gzip: "},
      {"damaged data", std::string("\x1f\x8b garbage that is not gzip"), "", "gzip: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = home.root() / "stream.gz";
    test::write_text(file, c.file);
    auto read = read_all(file);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_TRUE(*read == c.expected) << read->size() << " bytes instead of " << c.expected.size();
    } else {
      ASSERT_FALSE(read);
      EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
    }
  }
}

TEST(InflateAhead, StopsWhenTheReaderLeavesEarly) {
  test::TempHome home;
  const fs::path file = home.root() / "stream.gz";
  test::write_text(file, gzip(text_like(8 << 20, 3)));
  for (int left_after = 0; left_after < 3; ++left_after) {
    auto opened = platform::open_file(file);
    ASSERT_TRUE(opened);
    InflateAhead reader(*opened);
    for (int i = 0; i < left_after; ++i) {
      auto block = reader.next();
      ASSERT_TRUE(block);
      EXPECT_FALSE(block->empty());
    }
  }
}

}  // namespace
}  // namespace tarvelin::files
