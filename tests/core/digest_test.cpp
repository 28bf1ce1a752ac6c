/*
 * Compares MD5, SHA-1, SHA-256 and SHA-512 results with fixed answers and checks that a Hasher fed
 * in pieces ends with the same digest as one fed the whole text.
 */
#include "core/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin::digest {
namespace {

TEST(Digest, KnownAnswers) {
  const std::string million_a(1'000'000, 'a');
  struct Case {
    std::string_view input;
    std::string md5, sha1, sha256;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {million_a, "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(md5_hex(c.input), c.md5);
    EXPECT_EQ(sha1_hex(c.input), c.sha1);
    EXPECT_EQ(sha256_hex(c.input), c.sha256);
    EXPECT_EQ(to_hex(sha256(c.input)), c.sha256);
  }
  EXPECT_EQ(to_hex(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Digest, IncrementalEqualsOneShot) {
  std::string text;
  // The cast wraps, and since 7 shares no factor with 256 the 5000 bytes take on every byte value,
  // zero included.
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>(i * 7));
  for (Algorithm a : {Algorithm::Md5, Algorithm::Sha1, Algorithm::Sha256, Algorithm::Sha512}) {
    Hasher whole(a);
    whole.update(text);
    Hasher pieces(a);
    // Pieces of 333 bytes end inside the 64 or 128 byte blocks of these hashes, so leftover input
    // must carry over; the sixteenth piece has only 5 bytes, 5000 less 15 times 333.
    for (std::size_t at = 0; at < text.size(); at += 333) pieces.update(std::string_view(text).substr(at, 333));
    // The move comes after the input and before finishing, so the running state must travel with
    // it.
    Hasher moved = std::move(pieces);
    const std::string want = whole.finish_hex();
    EXPECT_EQ(want.size(), 2 * digest_size(a));
    EXPECT_EQ(moved.finish_hex(), want);
  }
}

TEST(Digest, HexIsLowerCaseTwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace tarvelin::digest
