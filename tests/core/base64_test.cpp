/*
 * Checks that decoding is strict, down to the exact error text, and that encoding is its inverse.
 * The table covers padding, length, leftover bits and foreign symbols; the round trip then covers
 * short inputs of every remainder modulo 3.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tarvelin {
namespace {

TEST(Base64, DecodesOnlyTheOneCanonicalText) {
  struct Case {
    const char* text;
    bool ok;
    const char* expected;  // decoded bytes, or the error text
  };
  // Errors give the symbol's character code and its zero-based offset. "Zh==" fails because one
  // byte needs only the top two bits of the second symbol: "g" is 100000, but "h" is 100001 and
  // leaves a stray bit. "Zm9=" fails likewise on the low two bits of "9".
  const Case cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYmFy", true, "foobar"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"Zg", false, "Invalid padding"},
      {"Zg=", false, "Invalid padding"},
      {"Zg===", false, "Invalid padding"},
      {"Zm9v=", false, "Invalid padding"},
      {"Z", false, "Invalid input length."},
      {"Zm9vY", false, "Invalid input length."},
      {"Zh==", false, "Invalid last symbol 104, offset 1."},
      {"Zm9=", false, "Invalid last symbol 57, offset 2."},
      {"Zg==Zg==", false, "Invalid symbol 61, offset 2."},
      {"Zm9v!", false, "Invalid symbol 33, offset 4."},
      {"Zm 9v", false, "Invalid symbol 32, offset 2."},
      {"Zm9v\n", false, "Invalid symbol 10, offset 4."},
      {"Zm-_", false, "Invalid symbol 45, offset 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = base64::decode(c.text);
    // A wrong outcome ends the test here, before the value or error that is not there gets read.
    ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error());
    if (c.ok) {
      EXPECT_EQ(std::string(got->begin(), got->end()), c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

TEST(Base64, EncodeRoundTripsEveryLength) {
  // The fixed seed repeats the same bytes on each run.
  std::mt19937 gen(7);
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    const std::string text = base64::encode(bytes);
    // Integer division rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = base64::decode(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

}  // namespace
}  // namespace tarvelin
