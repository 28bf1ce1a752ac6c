#include "core/inflate_ahead.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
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

// Everything a reader with these sizes hands out before its first error, and that error.
std::pair<std::string, std::string> read_until_error(const fs::path& file, const InflateAhead::Sizes& sizes = {}) {
  auto opened = platform::open_file(file);
  EXPECT_TRUE(opened);
  InflateAhead reader(*opened, sizes);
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

// Raw deflate of `data`, the offset of its final block's first byte and the bit where the
// final block ends.
struct RawDeflate {
  std::string bytes;
  std::size_t final_start = 0;
  std::size_t final_end_bit = 0;
};
RawDeflate raw_deflate(const std::string& data) {
  RawDeflate out;
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  out.bytes.resize(deflateBound(&z, data.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.bytes.data());
  z.avail_out = static_cast<uInt>(out.bytes.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.bytes.resize(z.total_out);
  deflateEnd(&z);
  z_stream in{};
  EXPECT_EQ(inflateInit2(&in, -MAX_WBITS), Z_OK);
  in.next_in = reinterpret_cast<Bytef*>(out.bytes.data());
  in.avail_in = static_cast<uInt>(out.bytes.size());
  std::string sink(1 << 16, '\0');
  for (;;) {
    in.next_out = reinterpret_cast<Bytef*>(sink.data());
    in.avail_out = static_cast<uInt>(sink.size());
    const int r = inflate(&in, Z_BLOCK);
    if (r != Z_OK) break;
    if (!(in.data_type & 128)) continue;
    if (in.data_type & 64) {
      out.final_end_bit = in.total_in * 8 - static_cast<std::size_t>(in.data_type & 7);
      break;
    }
    out.final_start = in.total_in;
  }
  inflateEnd(&in);
  return out;
}

// A piece's nominal start may fall inside the final block of a member that more bytes follow,
// and the bits after that block may read like the header of another block: the piece before
// must end with the member all the same.
TEST(InflateAhead, APieceInsideTheFinalBlockEndsWithTheMember) {
  test::TempHome home;
  const std::size_t piece = 2u << 20;
  // A final block that ends in the last two bits of a byte, so the trailer's first byte
  // shows through.
  RawDeflate tail;
  std::string tail_data;
  for (unsigned seed = 20;; ++seed) {
    tail_data = text_like(6 << 20, seed);
    tail = raw_deflate(tail_data);
    if (tail.final_end_bit % 8 >= 6) break;
    ASSERT_LT(seed, 60u);
  }
  // Stored blocks in front, so that a nominal start (every 2 MiB of the body) falls in the
  // middle of the final block.
  const std::size_t aim = tail.final_start + (tail.bytes.size() - tail.final_start) / 2;
  const std::size_t front_size = (aim / piece + 1) * piece - aim;
  std::string filler = text_like(front_size, 14);
  for (int variant = 0;; ++variant) {
    ASSERT_LT(variant, 256);
    filler[0] = static_cast<char>('a' + variant % 16);
    filler[1] = static_cast<char>('a' + variant / 16);
    std::string body;
    std::string data;
    std::size_t left = front_size;
    std::size_t used = 0;
    while (left > 0) {
      std::size_t block = std::min<std::size_t>(left, 65535 + 5);
      if (left - block > 0 && left - block < 5) block -= 5;
      const std::size_t len = block - 5;
      body.push_back('\0');
      body.push_back(static_cast<char>(len & 0xff));
      body.push_back(static_cast<char>(len >> 8));
      body.push_back(static_cast<char>(~len & 0xff));
      body.push_back(static_cast<char>((~len >> 8) & 0xff));
      body += filler.substr(used, len);
      data += filler.substr(used, len);
      used += len;
      left -= block;
    }
    body += tail.bytes;
    data += tail_data;
    std::string member("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    member += body;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    for (int i = 0; i < 4; ++i) member.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i) member.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xff));
    // The bits right after the final block: not final, own tables, as a block header reads.
    const std::size_t end = (10 + front_size) * 8 + tail.final_end_bit;
    const unsigned after = (static_cast<unsigned char>(member[end / 8]) |
                            (static_cast<unsigned>(static_cast<unsigned char>(member[end / 8 + 1])) << 8)) >> (end % 8);
    if ((after & 7) != 4) continue;
    ASSERT_EQ(inflated_alone(member).second, "");
    const std::string other = text_like(8 << 20, 13);  // long enough for pieces to be made
    const fs::path file = home.root() / "final.gz";
    test::write_text(file, member + gzip(other));
    auto [ours, error] = read_until_error(file);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(ours == data + other) << ours.size();
    break;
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

// A member made with flushes: `data` cut at `flush_at`, each part flushed with an empty stored
// block, and the member's final block empty.
std::string gzip_flushed(const std::string& data, const std::vector<std::size_t>& flush_at) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64 * (flush_at.size() + 2), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  std::size_t at = 0;
  auto part = [&](std::size_t until, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(until - at);
    EXPECT_EQ(deflate(&z, flush), Z_OK);
    at = until;
  };
  for (const std::size_t until : flush_at) part(until, Z_SYNC_FLUSH);
  part(data.size(), Z_SYNC_FLUSH);
  z.avail_in = 0;
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflated in pieces, or only stopping at every block boundary to look for one, the reader
// hands out the same blocks and the same error as when it inflates alone; in particular where
// a block fills up at a block boundary and what follows gives no bytes (the trailer's check,
// damage in the next block's header): alone, the inflater gets there without room.
TEST(InflateAhead, PiecesHandOutWhatTheReaderAloneHandsOut) {
  test::TempHome home;
  const std::size_t block = 256 * 1024;
  const std::string data = text_like(2 * block, 11);
  const std::string at_block = gzip_flushed(data, {block});
  std::string wrong_crc = at_block;
  wrong_crc[wrong_crc.size() - 6] ^= 0x40;
  const std::string one_block = gzip_flushed(data.substr(0, block), {});
  std::string one_block_wrong_crc = one_block;
  one_block_wrong_crc[one_block_wrong_crc.size() - 8] ^= 0x01;
  std::string one_block_bad_final = one_block;
  one_block_bad_final[one_block_bad_final.size() - 8 - 2] |= 0x06;  // the final block's type: 3
  const std::string long_member = gzip_flushed(text_like(600 * 1024, 12), {100000, 200000, 262144, 400000});
  struct Case {
    std::string label;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"a flush where a block fills", at_block},
      {"a flush where a block fills, a wrong CRC", wrong_crc},
      {"one block's worth, a wrong CRC", one_block_wrong_crc},
      {"one block's worth, the final block damaged", one_block_bad_final},
      {"one block's worth, cut in the trailer", one_block.substr(0, one_block.size() - 2)},
      {"flushes here and there, two members", long_member + long_member},
  };
  InflateAhead::Sizes alone;
  alone.parallel_from = ~std::uint64_t{0};
  InflateAhead::Sizes stops_only;  // looks for pieces at every boundary, but there are none
  stops_only.parallel_from = 8 * 1024;
  stops_only.workers = 2;
  stops_only.pieces.chunk = 64u << 20;
  InflateAhead::Sizes small = stops_only;
  small.pieces.chunk = 4 * 1024;
  small.pieces.search_slack = 512;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = home.root() / "flushed.gz";
    test::write_text(file, c.file);
    const auto [expected, expected_error] = read_until_error(file, alone);
    for (const auto& sizes : {stops_only, small}) {
      SCOPED_TRACE(sizes.pieces.chunk);
      const auto [ours, error] = read_until_error(file, sizes);
      EXPECT_EQ(error, expected_error);
      EXPECT_EQ(ours.size(), expected.size());
      EXPECT_TRUE(ours == expected);
    }
  }
}

// The pool may hold on to the reader's finished job for a while after the reader is gone: the
// pieces still being inflated must have stopped by then, for the file goes right after. Small
// pieces keep every pool thread busy with them when the reader leaves.
TEST(InflateAhead, NoPieceReadsTheFileAfterTheReaderIsGone) {
  test::TempHome home;
  const fs::path file = home.root() / "stream.gz";
  test::write_text(file, gzip(text_like(2 << 20, 10)));
  InflateAhead::Sizes small;
  small.parallel_from = 8 * 1024;
  small.workers = 4;
  small.pieces.chunk = 4 * 1024;
  small.pieces.search_slack = 512;
  for (int round = 0; round < 200; ++round) {
    auto opened = std::make_unique<platform::File>();
    auto file_opened = platform::open_file(file);
    ASSERT_TRUE(file_opened);
    *opened = std::move(*file_opened);
    {
      InflateAhead reader(*opened, small);
      for (int i = 0; i < round % 3; ++i) {
        auto block = reader.next();
        ASSERT_TRUE(block);
        EXPECT_FALSE(block->empty());
      }
    }
    opened.reset();  // a piece reading it now reads freed memory
  }
}

}  // namespace
}  // namespace tarvelin::files
