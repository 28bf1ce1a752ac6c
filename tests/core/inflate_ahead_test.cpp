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

// What one gzip-mode inflater alone makes of a single member: the bytes before its first
// error, and that error ("" when there is none).
std::pair<std::string, std::string> inflated_alone(const std::string& member) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out;
  std::string error;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  z.avail_in = static_cast<uInt>(member.size());
  for (;;) {
    char buf[65536];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int r = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (r == Z_STREAM_END) break;
    if (r == Z_BUF_ERROR && z.avail_in == 0) {
      error = "gzip: входные данные обрываются";
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      error = std::string("gzip: ") + z.msg;
      break;
    }
  }
  inflateEnd(&z);
  return {out, error};
}

// Everything the reader hands out before its first error, and that error.
std::pair<std::string, std::string> read_until_error(const fs::path& file) {
  auto opened = platform::open_file(file);
  EXPECT_TRUE(opened);
  InflateAhead reader(*opened);
  std::string out;
  for (;;) {
    auto block = reader.next();
    if (!block) return {out, block.error()};
    if (block->empty()) return {out, ""};
    out.append(*block);
  }
}

// Long members are inflated ahead in pieces on several threads; the bytes, the errors and
// how far the reader gets before an error must be those of one inflater reading from the
// start, whatever the pieces guessed.
TEST(InflateAhead, LongMembersGiveWhatOneInflaterGives) {
  test::TempHome home;
  std::mt19937 random(9);
  auto noise = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    return s;
  };
  // Text, a stretch that stays stored, and text that repeats far back, so the pieces meet
  // blocks of every kind and copies out of the window before them.
  const std::string first = text_like(10 << 20, 4);
  std::string mixed = first + noise(3 << 20) + text_like(6 << 20, 5);
  mixed += mixed.substr(1 << 20, 5 << 20) + text_like(1000, 6);  // not a whole number of blocks
  const std::string member = gzip(mixed);
  ASSERT_GT(member.size(), 12u << 20);

  auto with = [&](std::size_t at, std::string_view bytes) {
    std::string s = member;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  std::string wrong_length = member;
  wrong_length[wrong_length.size() - 2] ^= 0x01;
  struct Case {
    std::string label;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"one long member", member},
      {"a long member, another member and bytes after them", member + gzip(first.substr(0, 1 << 20)) + "tail"},
      {"a wrong CRC", with(member.size() - 8, "\x01\x02\x03\x04")},
      {"a wrong length", wrong_length},
      {"damage two thirds in", with(member.size() * 2 / 3, std::string(64, '\xff'))},
      {"damage in the stored stretch", with(member.size() * 3 / 10, std::string(16, '\x00'))},
      {"cut short in the middle", member.substr(0, member.size() / 2)},
      {"cut in the trailer", member.substr(0, member.size() - 3)},
      // A piece that inflates to far more than a piece may hold is left to the reader.
      {"a stretch that expands far", gzip(text_like(14 << 20, 7) + std::string(40u << 20, '\0') + text_like(2 << 20, 8))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = home.root() / "long.gz";
    test::write_text(file, c.file);
    const bool own = c.label.starts_with("a stretch");
    auto [alone, alone_error] = inflated_alone(own ? c.file : c.file.substr(0, std::min(c.file.size(), member.size())));
    auto [ours, our_error] = read_until_error(file);
    if (c.label.starts_with("a long member, another")) {
      EXPECT_EQ(our_error, "");
      EXPECT_TRUE(ours == mixed + first.substr(0, 1 << 20)) << ours.size();
      continue;
    }
    EXPECT_EQ(our_error, alone_error);
    if (alone_error.empty()) {
      EXPECT_TRUE(ours == alone) << ours.size() << " bytes instead of " << alone.size();
    } else {
      // The block holding the error is not handed out; every block before it is.
      const std::size_t whole = alone.size() / (256 * 1024) * (256 * 1024);
      EXPECT_EQ(ours.size(), whole);
      EXPECT_TRUE(ours == alone.substr(0, whole));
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
