/*
 * Checks the UTF-8 text helpers: trimming, lower casing, character classes, counting and cutting
 * by code point, and the replacement of invalid sequences. Most tests walk a table of inputs with
 * expected results and print the failing input. Hex escapes spell out bytes that would be
 * invisible or invalid if typed, so results are compared byte for byte.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin {
namespace {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Some literals are split in two because a hex escape takes in as many hex digits as follow it:
  // written in one piece, the b of "bom" would become part of the escape before it.
  const Case cases[] = {
      {"  abc \t\r\n", "abc"},
      {"\xC2\xA0nbsp\xE3\x80\x80", "nbsp"},                      // U+00A0, U+3000
      {"\xE2\x80\xA8 x \xE2\x80\x89", "x"},                       // U+2028, U+2009
      {"\xE2\x80\x8Bzw\xE2\x80\x8B", "\xE2\x80\x8Bzw\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},  // neither is U+FEFF
      {"\x0B\x0C x", "x"},                                      // VT and FF are
      {"\x1C x", "\x1C x"},                                    // FS is not
      {"   ", ""},
      {"", ""},
      {"a b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  EXPECT_EQ(text::trim_start("  a  "), "a  ");
  EXPECT_EQ(text::trim_end("  a  "), "  a");
  // Blankness follows the same Unicode set as trimming, so a no-break space between a space and a
  // tab still counts as blank.
  EXPECT_TRUE(text::is_blank(" \xC2\xA0\t"));
  EXPECT_FALSE(text::is_blank(" x "));
}

TEST(Text, FullLowerCasing) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The length in bytes may change, so the result cannot be written over the input: U+0130 grows
  // from two bytes to three, U+1E9E shrinks from three to two. The sigma case depends on its
  // neighbours, as the final form stands at a word's end.
  const Case cases[] = {
      {"JAVA.EXE", "java.exe"},
      {"\xC4\xB0", "i\xCC\x87"},                        // İ → i + combining dot above
      {"\xE1\xBA\x9E", "\xC3\x9F"},                     // ẞ → ß
      {"\xD0\x98\xD0\x92\xD0\x90\xD0\x9D", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD"},  // ИВАН
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},        // ΟΣ → ος (final sigma)
      {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},               // invalid byte read lossily
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_lower(c.in), c.out) << c.in;
  // The two bytes of "À" pass through untouched, since this variant changes just A to Z.
  EXPECT_EQ(text::ascii_lower("ÀBC"), "Àbc");

  // Every ASCII character, alone (no ICU needed) and behind an "É" (through ICU): both agree.
  std::string ascii, lowered;
  // Starting at 0 puts a NUL into the text, so a helper that stopped at a terminator would return
  // too little.
  for (int c = 0; c < 0x80; ++c) {
    ascii.push_back(static_cast<char>(c));
    lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  EXPECT_EQ(text::to_lower(ascii), lowered);
  EXPECT_EQ(text::to_lower("\xC3\x89" + ascii), "\xC3\xA9" + lowered);
}

TEST(Text, AlphanumericAndWhitespaceTests) {
  struct Case {
    char32_t c;
    bool alnum;
    bool space;
  };
  const Case cases[] = {
      {U'a', true, false},  {U'Z', true, false},      {U'7', true, false},    {U'_', false, false},
      {U'я', true, false},  {U'\u0663', true, false}, {U'\u2167', true, false},  // Arabic-Indic 3, Roman numeral 8
      {U'\u00BD', true, false},                                                    // ½ (No)
      {U'\u0345', true, false},                                                    // combining ypogegrammeni is Alphabetic
      {U'-', false, false}, {U' ', false, true},      {U'\u3000', false, true}, {U'\u0085', false, true},
  };
  for (const auto& c : cases) {
    // Cast to a number because a char32_t has no usable stream output; the message shows the code
    // point in decimal.
    EXPECT_EQ(text::is_alphanumeric(c.c), c.alnum) << static_cast<unsigned>(c.c);
    EXPECT_EQ(text::is_whitespace(c.c), c.space) << static_cast<unsigned>(c.c);
  }
}

TEST(Text, CountsAndCutsCodePoints) {
  EXPECT_EQ(text::char_count(""), 0u);
  EXPECT_EQ(text::char_count("abc"), 3u);
  EXPECT_EQ(text::char_count("Иван"), 4u);
  EXPECT_EQ(text::char_count("\xF0\x9F\x98\x80x"), 2u);
  // An invalid byte counts as one character: "a", FF and FE make 3.
  EXPECT_EQ(text::char_count("a\xFF\xFE"), 3u);
  // The limit is in code points: 2 of the 4 letters keep 4 of the 8 bytes, and no letter is split.
  EXPECT_EQ(text::truncate_chars("Иван", 2), "Ив");
  EXPECT_EQ(text::truncate_chars("ab", 5), "ab");
  EXPECT_EQ(text::truncate_chars("\xF0\x9F\x98\x80xyz", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text::truncate_chars("abc", 0), "");
}

TEST(Text, LossyUtf8ReplacesMaximalInvalidSequences) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off but well-begun sequence gives one replacement, so E2 82 becomes one. Bytes that
  // cannot belong together are replaced singly: A0 may not follow ED, so ED A0 80 gives three.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xEF\xBF\xBD", r},                    // a real U+FFFD stays
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82", r},                        // cut-off sequence → one replacement
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},                    // overlong: lead and continuation each replaced
      {"\xED\xA0\x80", r + r + r},            // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::from_utf8_lossy(c.in), c.out) << c.in;
    // Text is valid exactly when the lossy reading leaves it unchanged, which also holds for a
    // real U+FFFD in the input.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
  std::string out;
  text::append_utf8(out, U'\U0001F600');
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
  EXPECT_EQ(text::decode("aя"), U"aя");
}

}  // namespace
}  // namespace tarvelin
