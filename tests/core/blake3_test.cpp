#include "core/blake3.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/blake3_kernels.hpp"
#include "core/digest.hpp"
#include "support/run_tool.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::blake3 {
namespace {

namespace fs = std::filesystem;

// The published test-vector input: bytes 0, 1, ..., 250, 0, 1, ... repeated.
std::vector<std::uint8_t> vector_input(std::size_t len) {
  std::vector<std::uint8_t> v(len);
  for (std::size_t i = 0; i < len; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

std::vector<std::uint8_t> random_bytes(std::size_t len, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(len);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string hex(std::span<const std::uint8_t> bytes) { return digest::to_hex(bytes); }

// What Debian's b3sum says about a file, as hexadecimal text.
std::string b3sum(std::vector<std::string> args, const fs::path& file, const fs::path& stdin_file = "/dev/null") {
  std::vector<std::string> argv = {"b3sum", "--no-names"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file.string());
  auto out = test::run_tool(argv, stdin_file);
  EXPECT_TRUE(out.has_value()) << out.error();
  std::string text = out.value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Runs a test body once per kernel this processor supports, through the whole hasher.
template <class Body>
void for_each_kernel(Body body) {
  const std::size_t widest = detail::max_degree();
  for (std::size_t i = 0; i < detail::kKernelCount; ++i) {
    const detail::Kernel& k = detail::kKernels[i];
    if (!k.supported() || k.degree > widest) continue;
    detail::set_max_degree(k.degree);
    SCOPED_TRACE(std::string(k.name));
    body();
  }
  detail::set_max_degree(widest);
}

// Feeds `data` in pieces whose sizes cycle through `pieces`.
Hasher fed_in_pieces(Hasher h, const std::vector<std::uint8_t>& data, const std::vector<std::size_t>& pieces) {
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    h.update(data.data() + at, n);
    at += n;
  }
  return h;
}

TEST(Blake3, KnownShortDigests) {
  EXPECT_EQ(hex(hash("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hex(hash("abc")), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// The input lengths of the published test vectors, in all three modes and with a 131-byte
// extended output, checked against b3sum for every kernel and for several ways of feeding.
TEST(Blake3, TestVectorLengthsMatchB3sum) {
  test::TempHome home;
  const std::string key_text = "whats the Elvish word for friend";
  const std::string context = "BLAKE3 2019-12-27 16:29:52 test vectors context";
  std::array<std::uint8_t, kKeyLen> key;
  std::memcpy(key.data(), key_text.data(), kKeyLen);
  const fs::path key_file = home.root() / "key";
  write_file(key_file, std::vector<std::uint8_t>(key.begin(), key.end()));

  const std::vector<std::vector<std::size_t>> feedings = {{SIZE_MAX}, {1}, {63, 1, 1000, 4097}, {1024}, {3000}};
  for (std::size_t len : {0, 1, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5120, 5121, 6144, 6145,
                          7168, 7169, 8192, 8193, 16384, 31744, 102400}) {
    SCOPED_TRACE(len);
    const auto input = vector_input(len);
    const fs::path file = home.root() / "input";
    write_file(file, input);
    const std::string want_hash = b3sum({"--length", "131"}, file);
    const std::string want_keyed = b3sum({"--length", "131", "--keyed"}, file, key_file);
    const std::string want_derived = b3sum({"--length", "131", "--derive-key", context}, file);
    ASSERT_EQ(want_hash.size(), 262u);

    for_each_kernel([&] {
      for (const auto& pieces : feedings) {
        std::vector<std::uint8_t> out(131);
        fed_in_pieces(Hasher(), input, pieces).finalize(out);
        EXPECT_EQ(hex(out), want_hash);
        fed_in_pieces(Hasher::keyed(key), input, pieces).finalize(out);
        EXPECT_EQ(hex(out), want_keyed);
        fed_in_pieces(Hasher::derive_key(context), input, pieces).finalize(out);
        EXPECT_EQ(hex(out), want_derived);
      }
      EXPECT_EQ(hex(hash(input.data(), input.size())), want_hash.substr(0, 64));
      EXPECT_EQ(hex(keyed_hash(key, input.data(), input.size())), want_keyed.substr(0, 64));
      EXPECT_EQ(hex(derive_key(context, input.data(), input.size())), want_derived.substr(0, 64));
    });
  }
}

// Random contents of sizes around chunk, subtree and read-buffer boundaries, up to several MiB.
TEST(Blake3, RandomFilesMatchB3sum) {
  test::TempHome home;
  const std::size_t sizes[] = {63, 64, 65, 1000, 100'000, 262'143, 262'144, 262'145, 263'168, 524'288 + 3,
                               (1u << 20) - 1, (5u << 20) + 777, (8u << 20) + 1024};
  std::uint32_t seed = 1;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const auto data = random_bytes(size, seed++);
    const fs::path file = home.root() / "random.bin";
    write_file(file, data);
    const std::string want = b3sum({}, file);
    auto check = [&] {
      EXPECT_EQ(hex(hash(data.data(), data.size())), want);
      EXPECT_EQ(hex(fed_in_pieces(Hasher(), data, {262'144}).finalize()), want);
      EXPECT_EQ(hex(fed_in_pieces(Hasher(), data, {100'003, 1}).finalize()), want);
    };
    // The multi-MiB sizes run on the default kernel only, to keep sanitizer builds quick.
    if (size <= (1u << 20)) for_each_kernel(check);
    else check();
  }
}

// Every vector kernel against the portable one on the same inputs, including chunk counters that
// carry from the low into the high 32-bit word and parent-style calls without counting.
TEST(Blake3, KernelsAgreeWithPortable) {
  const auto data = random_bytes(16 * kChunkLen, 7);
  std::uint32_t key[8];
  for (int i = 0; i < 8; ++i) key[i] = detail::kIv[i] ^ (0x01010101u * i);
  struct Case {
    std::size_t blocks;
    std::uint64_t counter;
    bool increment;
    std::uint8_t flags, start, end;
  };
  const Case cases[] = {
      {16, 0, true, 0, detail::kChunkStart, detail::kChunkEnd},
      {16, 0xFFFFFFF8ull, true, detail::kKeyedHash, detail::kChunkStart, detail::kChunkEnd},
      {16, (5ull << 32) + 3, true, 0, detail::kChunkStart, detail::kChunkEnd},
      {1, 0, false, detail::kParent, 0, 0},
      {3, 42, false, detail::kDeriveKeyMaterial, detail::kChunkStart, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counter);
    const std::uint8_t* inputs[16];
    for (int i = 0; i < 16; ++i) inputs[i] = data.data() + i * kChunkLen;
    std::uint8_t want[16 * 32];
    for (int i = 0; i < 16; ++i)
      detail::portable_kernel(&inputs[i], c.blocks, key, c.counter + (c.increment ? i : 0), c.increment,
                              c.flags, c.start, c.end, want + 32 * i);
    for (std::size_t k = 0; k < detail::kKernelCount; ++k) {
      const detail::Kernel& kernel = detail::kKernels[k];
      if (!kernel.supported()) continue;
      SCOPED_TRACE(std::string(kernel.name));
      std::uint8_t got[16 * 32] = {};
      for (std::size_t i = 0; i < 16; i += kernel.degree)
        kernel.run(inputs + i, c.blocks, key, c.counter + (c.increment ? i : 0), c.increment, c.flags, c.start,
                   c.end, got + 32 * i);
      EXPECT_EQ(hex(got), hex(want));
    }
  }
}

// Random ways of cutting the input (pieces from one byte to several chunks, so whole-chunk runs
// start at every alignment of the chunk counter) all give the one-shot digest.
TEST(Blake3, AnySplitGivesTheSameDigest) {
  std::mt19937 gen(99);
  for (int round = 0; round < 200; ++round) {
    const std::size_t len = std::uniform_int_distribution<std::size_t>(0, 40 * kChunkLen)(gen);
    const auto data = random_bytes(len, static_cast<std::uint32_t>(round));
    const Digest want = hash(data.data(), data.size());
    Hasher h;
    for (std::size_t at = 0; at < len;) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(1, 6 * kChunkLen)(gen);
      if (gen() % 4 == 0) n = kChunkLen * (1 + gen() % 8);
      n = std::min(n, len - at);
      h.update(data.data() + at, n);
      at += n;
    }
    ASSERT_EQ(hex(h.finalize()), hex(want)) << "length " << len << ", round " << round;
  }
}

TEST(Blake3, ExtendedOutputCanStartAnywhere) {
  const auto input = vector_input(5000);
  Hasher h;
  h.update(input);
  std::vector<std::uint8_t> whole(300);
  h.finalize(whole);
  for (std::uint64_t offset : {0, 1, 63, 64, 65, 200}) {
    std::vector<std::uint8_t> part(100);
    h.finalize(part, offset);
    EXPECT_EQ(hex(part), hex(std::span(whole).subspan(offset, 100))) << offset;
  }
}

// Finalizing leaves the hasher as it was, so hashing can go on; reset starts over with the key.
TEST(Blake3, FinalizeKeepsStateAndResetStartsOver) {
  const auto input = vector_input(3000);
  std::array<std::uint8_t, kKeyLen> key{};
  key[0] = 9;
  Hasher h = Hasher::keyed(key);
  h.update(input.data(), 1500);
  const Digest halfway = h.finalize();
  EXPECT_EQ(h.finalize(), halfway);
  h.update(input.data() + 1500, 1500);
  EXPECT_EQ(h.finalize(), keyed_hash(key, input.data(), input.size()));
  h.reset();
  h.update(input.data(), 1500);
  EXPECT_EQ(h.finalize(), halfway);
}

}  // namespace
}  // namespace tarvelin::blake3
