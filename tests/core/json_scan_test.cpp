// The one-pass reader against the tree reader: whatever the one pass takes, the tree reads
// the same, on well-formed documents and on thousands of damaged copies of them.
#include "core/json_record.hpp"
#include "core/json_scan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {
namespace {

// Defaulted equality lets the tests compare a whole result at once, including the nested values in
// `Everything`.
struct Inner {
  std::string name;
  std::uint32_t count = 0;
  std::optional<double> weight;
  bool operator==(const Inner&) const = default;
};

struct Everything {
  bool flag = false;
  std::string text;
  std::uint8_t small = 0;
  std::int32_t medium = 0;
  std::uint64_t big = 0;
  std::int64_t wide = 0;
  double real = 0;
  float single = 0;
  std::filesystem::path where;
  std::optional<std::string> maybe;
  std::vector<std::string> list;
  std::map<std::string, std::int64_t> counts;
  json::OrderedMap<double> ordered;
  std::optional<Inner> inner;
  std::vector<Inner> inners;
  bool operator==(const Everything&) const = default;
};

}  // namespace

template <>
struct json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr bool positional = true;
  // The default of 7 differs from the member's own initial 0, so a default that was not applied
  // shows up in a comparison. Being positional, `["y"]` reads as name "y", count 7 and no weight.
  static constexpr auto fields = std::tuple{json::field("name", &Inner::name), json::field("count", &Inner::count, 7u),
                                            json::field("weight", &Inner::weight)};
};

template <>
struct json::Record<Everything> {
  static constexpr std::string_view name = "Everything";
  // `text` is the one required field, which is why the seeds carry it under that key or its alias
  // `words`. The default 0.25 for `real` differs from the member's initial 0 for the same reason
  // as `count` in `Inner`.
  static constexpr auto fields = std::tuple{
      json::field("flag", &Everything::flag, json::or_default),
      json::field("text", &Everything::text).alias("words"),
      json::field("small", &Everything::small, json::or_default),
      json::field("medium", &Everything::medium, json::or_default),
      json::field("big", &Everything::big, json::or_default),
      json::field("wide", &Everything::wide, json::or_default),
      json::field("real", &Everything::real, 0.25),
      json::field("single", &Everything::single, json::or_default),
      json::field("where", &Everything::where, json::or_default),
      json::field("maybe", &Everything::maybe),
      json::field("list", &Everything::list, json::or_default),
      json::field("counts", &Everything::counts, json::or_default),
      json::field("ordered", &Everything::ordered, json::or_default),
      json::field("inner", &Everything::inner),
      json::field("inners", &Everything::inners, json::or_default)};
};

namespace {

// These checks stop the build if `Everything` loses its one-pass support, or if a list of raw
// nlohmann values is marked as having it.
static_assert(json::Codec<Everything>::scannable);
static_assert(!json::Codec<std::vector<nlohmann::json>>::scannable);

// Order matters: `TakesWhatTheTreeTakesWithTheSameValues` requires the one pass to accept the
// first five texts, so a new seed that may be refused belongs after them. The later ones probe
// limits and faults such as 256 in a `std::uint8_t`, repeated keys, lone surrogates, ill-formed
// UTF-8 and text after the document.
const char* const kSeeds[] = {
    R"({"text":"plain"})",
    R"({"flag":true,"text":"Ив\"a\\n\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00\u0000 ok","small":255,"medium":-2147483648,)"
    R"("big":18446744073709551615,"wide":-9223372036854775808,"real":-0,"single":1.5e-3,"where":"C:/Игры/x",)"
    R"("maybe":null,"list":["a","","é😀"],"counts":{"b":1,"a":-2,"b":3},"ordered":{"z":1,"y":2.5,"z":1e2},)"
    R"("inner":["n",3,0.5],"inners":[{"name":"x"},["y"],["z",1,null]]})",
    " \t\r\n{ \"words\" : \"w\" , \"maybe\" : \"m\" , \"real\" : 12345678901234567890123 , \"list\" : [ ] } \n",
    R"({"text":"t","unknown":{"deep":[1,-2,3.5e10,true,false,null,"s\u00ff",{"a":[[[]]]}],"x":{}},"other":[],"z":-0.0})",
    R"({"text":"t","inner":{"name":"n","weight":-1E+2,"name2":1},"inners":[],"counts":{},"ordered":{}})",
    R"({"text":"t","real":1e400})",
    R"({"text":"t","real":1e-400})",
    R"({"text":"t","big":-0})",
    R"({"text":"t","small":256})",
    R"({"text":"t","text":"u"})",
    R"({"text":"t","words":"u"})",
    R"({"text":"\ud800"})",
    R"({"text":"\udc00"})",
    R"({"text":"\ud800\u0041"})",
    "{\"text\":\"\xED\xA0\x80\"}",
    "{\"text\":\"\xF4\x90\x80\x80\"}",
    "{\"text\":\"\xC0\xAF\"}",
    "\xEF\xBB\xBF{\"text\":\"t\"}",
    R"({"text":"t"} {})",
    R"({"text":"t","list":[01]})",
    R"({"text":"t","real":1.})",
    R"({"text":"t","real":.5})",
    R"({"text":"t","inners":[["a",1,2,3]]})",
};

// Where the one pass takes a text, the tree reader must take it too, with the same result.
void expect_same_as_tree(const std::string& text) {
  Everything scanned;
  const bool taken = json::scan_document(text, scanned);
  auto tree = json::read_through_tree<Everything>(text);
  // The check runs one way. The one pass may decline a text that the tree accepts, so a refusal
  // proves nothing and ends the comparison.
  if (!taken) return;
  ASSERT_TRUE(tree.has_value()) << "the one pass took what the tree refuses (" << tree.error() << "): " << text;
  EXPECT_EQ(scanned, *tree) << text;
  // The public entry point must give the tree's result as well, whichever route it takes inside.
  auto read = json::read<Everything>(text);
  ASSERT_TRUE(read.has_value()) << text;
  EXPECT_EQ(*read, *tree) << text;
}

TEST(JsonScan, TakesWhatTheTreeTakesWithTheSameValues) {
  for (const char* seed : kSeeds) expect_same_as_tree(seed);
  // The well-formed documents really take the one pass.
  for (std::size_t i = 0; i < 5; ++i) {
    Everything out;
    EXPECT_TRUE(json::scan_document(kSeeds[i], out)) << kSeeds[i];
  }
}

TEST(JsonScan, DamagedCopiesAreNeverTakenWhereTheTreeRefusesThem) {
  // The explicit lengths are needed because the second literal starts with a zero byte, which
  // would otherwise end it at once. Together they give 30 bytes: JSON punctuation, number
  // characters, white space, control characters and pieces of UTF-8 sequences.
  const std::string bytes = std::string("\"\\,:]}[{0-+e.Ee1 \t\n", 19) + std::string("\x00\x1f\x7f\x80\xbf\xc2\xe0\xed\xf0\xf4\xff", 11);
  std::size_t variants = 0;
  for (const char* seed : kSeeds) {
    const std::string text = seed;
    // Each position yields one truncation, one deletion, and a replacement and an insertion for
    // each of the 30 bytes. The 16 bytes of `{"text":"plain"}` therefore count 16 * 30 * 2 = 960
    // variants; truncations and deletions are not counted.
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      expect_same_as_tree(text.substr(0, cut));
      std::string without = text;
      without.erase(cut, 1);
      expect_same_as_tree(without);
      for (char b : bytes) {
        std::string replaced = text;
        replaced[cut] = b;
        expect_same_as_tree(replaced);
        std::string inserted = text;
        inserted.insert(cut, 1, b);
        expect_same_as_tree(inserted);
        variants += 2;
      }
    }
    // A fatal assertion inside `expect_same_as_tree` leaves only that helper, so the loop has to
    // look for it here, or one fault would be reported again for the remaining seeds.
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(variants, 10000u);
}

TEST(JsonScan, NestingBeyondTheLimitIsLeftToTheTree) {
  for (std::size_t depth : {99u, 100u, 101u, 127u, 128u, 129u, 200u}) {
    std::string text = R"({"text":"t","unknown":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    expect_same_as_tree(text);
    auto read = json::read<Everything>(text);
    // The enclosing object takes one level itself, so 127 arrays inside it make 128 levels and are
    // still read, while 128 arrays are refused.
    EXPECT_EQ(read.has_value(), depth <= 127) << depth;
  }
}

TEST(JsonScan, NumbersKeepTheirKinds) {
  struct Case {
    const char* text;
    json::Kind kind;
    double value;
  };
  // Integers keep their kind up to the 64-bit limits, and one step beyond becomes a float. As
  // doubles, 18446744073709551615 and 18446744073709551616 are equal, so only the kind tells those
  // two rows apart. `-0` must be a float because an integer cannot hold its sign.
  const Case cases[] = {
      {"0", json::Kind::Unsigned, 0},
      {"18446744073709551615", json::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", json::Kind::Float, 18446744073709551616.0},
      {"-1", json::Kind::Signed, -1},
      {"-9223372036854775808", json::Kind::Signed, -9223372036854775808.0},
      {"-9223372036854775809", json::Kind::Float, -9223372036854775809.0},
      {"-0", json::Kind::Float, -0.0},
      {"1.0", json::Kind::Float, 1},
      {"2e3", json::Kind::Float, 2000},
  };
  for (const auto& c : cases) {
    json::Scanner scanner(c.text);
    json::ScannedNumber number;
    ASSERT_TRUE(scanner.number(number)) << c.text;
    EXPECT_TRUE(scanner.at_end()) << c.text;
    auto tree = json::parse(c.text);
    ASSERT_TRUE(tree.has_value()) << c.text;
    EXPECT_EQ(number.kind, c.kind) << c.text;
    EXPECT_EQ(tree->kind, c.kind) << c.text;
    // The kind decides which member holds the value, so it is consulted before one is read.
    double scanned = number.kind == json::Kind::Unsigned ? static_cast<double>(number.unsigned_value)
                     : number.kind == json::Kind::Signed ? static_cast<double>(number.signed_value)
                                                          : number.float_value;
    EXPECT_EQ(scanned, c.value) << c.text;
    // `-0.0 == 0.0` is true, so the comparison above cannot detect a lost sign.
    EXPECT_EQ(std::signbit(scanned), std::signbit(c.value)) << c.text;
  }
}

}  // namespace
}  // namespace tarvelin
