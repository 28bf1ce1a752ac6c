/*
 * Checks how version texts turn into three numbers and when one version counts as newer than
 * another. Each test walks a table: whole texts go through parse_version, single pieces through
 * parse_version_part, and pairs through is_newer_version. Nothing is expected to fail: a piece
 * that cannot be read counts as 0, and texts that parse alike are not newer than each other.
 */
#include "main/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin {
namespace {

TEST(Version, ParsesEveryText) {
  struct Case {
    const char* text;
    Version expected;
  } cases[] = {
      {"7.0.0", {7, 0, 0}},
      {"v7.1.0", {7, 1, 0}},
      {"V7.1.0", {7, 1, 0}},
      {"vV7.1.0", {7, 1, 0}},         // every leading letter goes
      {"7.0", {7, 0, 0}},
      {"7.0.0.9", {7, 0, 0}},          // further pieces are ignored
      {"7.1.0-beta", {7, 1, 0}},
      {"7.rc1.0", {7, 0, 0}},
      {"7..1", {7, 0, 1}},
      {"", {0, 0, 0}},
      {"v", {0, 0, 0}},
      {"99999999999.0.0", {0, 0, 0}},  // above 32 bits counts 0
      {"4294967295.4294967296.1", {4294967295u, 0, 1}},
      {"  V7.2  ", {7, 2, 0}},
      {"\t\u00a0\u2003v7.2\u3000\n", {7, 2, 0}},  // Unicode white space
      {"V 7.2", {0, 2, 0}},            // the blank stops the first piece's digits
      {"007.08.9", {7, 8, 9}},
      {"٧.1.0", {0, 1, 0}},            // only ASCII digits count
  };
  for (const Case& c : cases) {
    Version v = parse_version(c.text);
    EXPECT_EQ(v, c.expected) << "'" << c.text << "' gave " << v.major << "." << v.minor << "." << v.patch;
  }
}

// A sign or a leading blank gives 0, because the digits must start the piece. One past the 32-bit
// maximum gives 0 too; it is neither wrapped nor capped.
TEST(Version, PartReadsLeadingAsciiDigits) {
  struct Case {
    const char* piece;
    std::uint32_t expected;
  } cases[] = {{"12", 12}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"4294967295", 4294967295u},
               {"4294967296", 0}, {"-1", 0}, {"+1", 0}, {" 1", 0}};
  for (const Case& c : cases) EXPECT_EQ(parse_version_part(c.piece), c.expected) << c.piece;
}

// The first differing number decides, so 10.0.0 beats 9.9.9, which a comparison as text would get
// wrong.
TEST(Version, NewerComparesNumberByNumber) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"V7.1.0", "7.0.0", true},  {"v7.1.0", "7.0.0", true},   {"7.0", "7.0.0", false},
      {"7.0.0", "7.0", false},    {"7.0.0.9", "7.0.0", false}, {"10.0.0", "9.9.9", true},
      {"9.9.9", "10.0.0", false}, {"7.0.1", "7.0.0", true},    {"7.1.0", "7.0.9", true},
      {"8.0.0", "7.99.99", true}, {"99999999999.0.0", "7.0.0", false}, {"7.0.0", "7.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
}  // namespace tarvelin
