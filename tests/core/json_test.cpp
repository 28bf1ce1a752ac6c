/*
 * Pins the exact results of parsing JSON text, mapping it to C++ records and writing it back, down
 * to the wording and column of the errors. Each record type is described by a `json::Record`
 * specialization, which must stand before the first read or write that uses it; the unnamed
 * namespace is closed and reopened around these for that reason. The parse tests look at the raw
 * tree, the record tests at typed results, and the write tests at the text produced. The tests
 * share the record types but no mutable state.
 */
#include "core/json.hpp"
#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {
namespace {

// `sig` is the one required field, so the tests can leave out `alg` and `kid` and still get a
// record.
struct Sig {
  std::string alg;
  std::string kid;
  std::string sig;
  bool operator==(const Sig&) const = default;
};

// Both fields are required, which lets a nested entry fail on its own inside `Index::files`.
struct FileMeta {
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const FileMeta&) const = default;
};

struct Index {
  std::uint32_t schema = 0;
  std::uint64_t generated = 0;
  std::optional<std::string> launcher_version;
  std::optional<std::string> minecraft_version;
  std::string base_url;
  std::vector<std::string> managed_dirs;
  std::map<std::string, FileMeta> files;
  std::optional<FileMeta> java;
};

struct Settings {
  std::string username;
  std::uint32_t memory_mb = 0;
  bool send_crash_reports = false;
  std::uint16_t port = 0;
  std::int64_t offset = 0;
  std::uint8_t level = 0;
  double ratio = 0;
  std::optional<std::string> game_dir;
  std::map<std::string, std::string> ui;
  json::OrderedMap<std::uint32_t> order;
  nlohmann::json extra;
};

}  // namespace

template <>
struct json::Record<Sig> {
  // Error messages quote this name, not the C++ type name: a wrong type gives "expected struct
  // DetachedSignature".
  static constexpr std::string_view name = "DetachedSignature";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{json::field("alg", &Sig::alg, json::or_default),
                                            json::field("kid", &Sig::kid, json::or_default),
                                            json::field("sig", &Sig::sig)};
};

template <>
struct json::Record<FileMeta> {
  static constexpr std::string_view name = "FileMetaV3";
  static constexpr bool positional = true;
  static constexpr auto fields =
      std::tuple{json::field("sha256", &FileMeta::sha256), json::field("size", &FileMeta::size)};
};

template <>
struct json::Record<Index> {
  static constexpr std::string_view name = "IndexV3";
  static constexpr bool positional = true;
  // The order of the fields is also the order of the elements in the array form. `base_url` is the
  // only required field and stands fifth, so an array needs at least five elements. Optional
  // members need no default: when absent they stay empty.
  static constexpr auto fields = std::tuple{
      json::field("schema", &Index::schema, json::or_default),
      json::field("generated", &Index::generated, json::or_default),
      json::field("launcher_version", &Index::launcher_version),
      json::field("minecraft_version", &Index::minecraft_version),
      json::field("base_url", &Index::base_url),
      json::field("managed_dirs", &Index::managed_dirs, json::or_default),
      json::field("files", &Index::files, json::or_default),
      json::field("java", &Index::java)};
};

template <>
struct json::Record<Settings> {
  // Without `positional`, this record can be read from an object but not from an array.
  static constexpr std::string_view name = "Settings";
  // Shows the three ways to give a default: a callable, a plain value and `or_default`. The first
  // two differ from the struct's initial values (5120 against 0, true against false), so a test
  // can tell an applied default from an untouched member.
  static constexpr auto fields = std::tuple{
      json::field("username", &Settings::username),
      json::field("memory_mb", &Settings::memory_mb, [] { return 5120u; }),
      json::field("send_crash_reports", &Settings::send_crash_reports, true),
      json::field("port", &Settings::port, json::or_default),
      json::field("offset", &Settings::offset, json::or_default),
      json::field("level", &Settings::level, json::or_default),
      json::field("ratio", &Settings::ratio, 0.5),
      json::field("game_dir", &Settings::game_dir),
      json::field("ui", &Settings::ui, json::or_default).alias("strings"),
      json::field("order", &Settings::order, json::or_default),
      json::field("extra", &Settings::extra, json::or_default)};
};

namespace {

// Pairs an input with its expected error. In the record tests an empty `error` means that the
// input must be accepted.
struct ErrorCase {
  const char* text;
  const char* error;
};

TEST(JsonParse, SyntaxErrorsNameWhatAndWhere) {
  // Columns count bytes from 1, and an unexpected character is reported at its own column: in
  // `[1,]` the fault lies at the bracket, column 4, not at the comma. At the end of the input the
  // column is the number of bytes on the last line, so text ending in a newline gives column 0 of
  // the next line.
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{x}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"}", "expected value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{\n  \"a\": 1,\n  \"b\": 2\n", "EOF while parsing an object at line 4 column 0"},
      {"{\n\"a\":1}\nx", "trailing characters at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << "input: " << c.text;
  }
}

TEST(JsonParse, AcceptsSurroundingWhiteSpaceOnly) {
  for (const char* text : {" {} ", "\t\r\n[]\n", "null", "\"x\"\n"}) {
    EXPECT_TRUE(json::parse(text).has_value()) << text;
  }
  // Form feed and the no-break space count as white space elsewhere, but JSON allows only space,
  // tab, line feed and carriage return.
  EXPECT_FALSE(json::parse("{}\f").has_value());
  EXPECT_FALSE(json::parse("{}\xC2\xA0").has_value());
}

TEST(JsonParse, KeepsOrderRepeatsAndNumberKinds) {
  // The tree keeps repeated keys as separate members in source order, so this object has seven
  // members although `b` occurs twice. Merging them is left to later stages, and a lookup by key
  // has to choose one.
  auto r = json::parse(R"({"b":1,"a":-2,"b":3.5,"c":18446744073709551615,"d":-0,"e":1e2,"f":"é\n"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& m = r->members;
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[0].value.kind, json::Kind::Unsigned);
  EXPECT_EQ(m[1].value.kind, json::Kind::Signed);
  EXPECT_EQ(m[1].value.signed_value, -2);
  // Numbers keep their source spelling beside the converted value.
  EXPECT_EQ(m[1].value.text, "-2");
  EXPECT_EQ(m[2].value.kind, json::Kind::Float);
  EXPECT_EQ(m[2].value.text, "3.5");
  EXPECT_EQ(m[3].value.unsigned_value, UINT64_MAX);
  EXPECT_EQ(m[4].value.kind, json::Kind::Float);  // negative zero is not an integer
  EXPECT_EQ(m[5].value.kind, json::Kind::Float);
  EXPECT_EQ(m[6].value.text, "é\n");
  // `find` returns 3.5 from `m[2]`, not 1 from `m[0]`.
  EXPECT_EQ(r->find("b")->float_value, 3.5);  // the last repeat
}

TEST(JsonParse, RefusesDeepNesting) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = json::parse(deep);
  ASSERT_FALSE(r.has_value());
  // `rfind` with position 0 can match only at the start, so this tests for a prefix and leaves the
  // reported position open.
  EXPECT_EQ(r.error().rfind("recursion limit exceeded", 0), 0u) << r.error();
  std::string ok(100, '[');
  ok += std::string(100, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
}

// The three inputs are a raw control byte, an unknown escape and a byte that cannot occur in
// UTF-8. Only the start of each message is compared.
TEST(JsonParse, StringFaults) {
  const ErrorCase cases[] = {
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\\x\"", "invalid escape"},
      {"\"\xFF\"", "invalid unicode code point"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
}

TEST(JsonRecord, ObjectRules) {
  // The columns show when each fault is noticed. A missing field is reported at the closing brace,
  // since only then is it known to be absent. A repeated field is reported at the end of its
  // second key, before its value: column 16 in `{"sig":"s","sig":"t"}`. A scalar of the wrong type
  // is reported at its last byte, but an array just before its opening bracket, hence column 7 for
  // `{"sig":["s"]}`. Unknown keys are skipped with their values, and key names are case-sensitive.
  const ErrorCase cases[] = {
      {R"({"sig":"s"})", ""},
      {R"({"sig":"s","other":{"deep":[1,2,null]},"x":null})", ""},
      {R"({"alg":"ed25519"})", "missing field `sig` at line 1 column 17"},
      {R"({"sig":"s","sig":"t"})", "duplicate field `sig` at line 1 column 16"},
      {R"({"sig":"s", "alg" : "a", "alg":"b"})", "duplicate field `alg` at line 1 column 30"},
      {R"({"sig":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"sig":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"sig":["s"]})", "invalid type: sequence, expected a string at line 1 column 7"},
      {R"("text")", "invalid type: string \"text\", expected struct DetachedSignature at line 1 column 6"},
      {R"(7)", "invalid type: integer `7`, expected struct DetachedSignature at line 1 column 1"},
      {R"({"Sig":"s"})", "missing field `sig` at line 1 column 11"},
      {"{\"sig\":\"s\"} x", "trailing characters at line 1 column 13"},
      // The record's own fault comes first, as a streaming reader meets it before the rest.
      {"{\"kid\":\"k\"} x", "missing field `sig` at line 1 column 11"},
      {"{\"sig\":1}}", "invalid type: integer `1`, expected a string at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto r = json::read<Sig>(c.text);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << "input: " << c.text;
    }
  }
}

TEST(JsonRecord, PositionalRules) {
  struct Case {
    const char* text;
    const char* error;
    Sig expected;
  };
  // The length in the message is the index of the first required element that is missing, not the
  // number of elements given. `[]` also says 2, because `alg` and `kid` take their defaults and
  // `sig` at index 2 has none. A surplus element is reported at its first byte as trailing
  // characters.
  const Case cases[] = {
      {R"(["ed25519","k","s"])", "", {"ed25519", "k", "s"}},
      {R"(["a","k"])", "invalid length 2, expected struct DetachedSignature with 3 elements at line 1 column 9", {}},
      {R"([])", "invalid length 2, expected struct DetachedSignature with 3 elements at line 1 column 2", {}},
      {R"(["a","k","s","x"])", "trailing characters at line 1 column 14", {}},
      {R"(["a","k",1])", "invalid type: integer `1`, expected a string at line 1 column 10", {}},
  };
  for (const auto& c : cases) {
    auto r = json::read<Sig>(c.text);
    if (c.error[0] == '\0') {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << "input: " << c.text;
    }
  }
  // A record that is not positional refuses arrays as a wrong type.
  auto s = json::read<Settings>(R"(["x"])");
  // The bracket is the first byte of the text, so the position just before it is column 0.
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error(), "invalid type: sequence, expected struct Settings at line 1 column 0");
}

TEST(JsonRecord, PositionalDefaultsBeforeRequiredField) {
  // Five elements are just enough. The null leaves `launcher_version` empty, and the three fields
  // after `base_url` are filled as if absent.
  auto ok = json::read<Index>(R"([1, 2, null, "1.21.1", "https://h/"])");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->schema, 1u);
  EXPECT_EQ(ok->minecraft_version, "1.21.1");
  EXPECT_EQ(ok->base_url, "https://h/");
  EXPECT_TRUE(ok->files.empty());
  auto short_array = json::read<Index>(R"([1, 2, null])");
  ASSERT_FALSE(short_array.has_value());
  // Three elements were given, but `minecraft_version` at index 3 is optional and may be absent,
  // so the reader first fails at `base_url`, index 4.
  EXPECT_EQ(short_array.error(), "invalid length 4, expected struct IndexV3 with 8 elements at line 1 column 12");
}

TEST(JsonRecord, IntegerRanges) {
  // Two kinds of refusal are kept apart: an integer that does not fit is an invalid value, while
  // any other kind of JSON value is an invalid type. `5120.0` and `1e3` are therefore refused for
  // an integer field although they are whole numbers, and the message shows `1e3` as `1000.0`. In
  // the other direction a float field accepts the integer 2. The limits are tested on both sides,
  // as with 65535 and 65536 for the 16-bit `port`.
  const ErrorCase cases[] = {
      {R"({"username":"a","memory_mb":4294967295})", ""},
      {R"({"username":"a","memory_mb":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
      {R"({"username":"a","memory_mb":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {R"({"username":"a","memory_mb":5120.0})",
       "invalid type: floating point `5120.0`, expected u32 at line 1 column 34"},
      {R"({"username":"a","memory_mb":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 31"},
      {R"({"username":"a","memory_mb":"7"})", "invalid type: string \"7\", expected u32 at line 1 column 31"},
      {R"({"username":"a","port":65535})", ""},
      {R"({"username":"a","port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 28"},
      {R"({"username":"a","level":256})", "invalid value: integer `256`, expected u8 at line 1 column 27"},
      {R"({"username":"a","offset":-9223372036854775808})", ""},
      {R"({"username":"a","offset":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
      {R"({"username":"a","ratio":2})", ""},
      {R"({"username":"a","ratio":true})", "invalid type: boolean `true`, expected f64 at line 1 column 28"},
      {R"({"username":"a","send_crash_reports":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 38"},
  };
  for (const auto& c : cases) {
    auto r = json::read<Settings>(c.text);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << "input: " << c.text;
    }
  }
}

TEST(JsonRecord, DefaultsOptionalsMapsAndAliases) {
  // One document covers several rules: omitted fields with defaults, null for an optional, the
  // alias `strings` for `ui`, and repeated keys in both kinds of map.
  auto r = json::read<Settings>(
      R"({"username":"Steve","game_dir":null,"strings":{"a":"1","a":"2"},"order":{"z":1,"y":2,"z":3},"extra":{"k":[1]}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->memory_mb, 5120u);        // default function
  EXPECT_TRUE(r->send_crash_reports);    // default value
  EXPECT_EQ(r->ratio, 0.5);
  EXPECT_FALSE(r->game_dir.has_value());
  EXPECT_EQ(r->ui.at("a"), "2");  // the later key wins in a map
  // In an `OrderedMap` a repeated key keeps its first place but takes its last value: z=1, y=2,
  // z=3 becomes z=3, y=2.
  ASSERT_EQ(r->order.size(), 2u);
  EXPECT_EQ(r->order.entries[0].first, "z");
  EXPECT_EQ(r->order.entries[0].second, 3u);
  EXPECT_EQ(r->extra["k"][0], 1);

  // The alias and the main name fill the same field, so using both is a repeat even though the
  // keys differ. The message gives the main name, while column 33 is the end of the alias key.
  auto both = json::read<Settings>(R"({"username":"a","ui":{},"strings":{}})");
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error(), "duplicate field `ui` at line 1 column 33");

  // A default replaces a missing key only. An explicit null is still read as a value and has the
  // wrong type for a list.
  auto list = json::read<Index>(R"({"base_url":"u","managed_dirs":null})");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "invalid type: null, expected a sequence at line 1 column 35");

  auto nested = json::read<Index>(R"({"base_url":"u","files":{"a":{"sha256":"x"}}})");
  ASSERT_FALSE(nested.has_value());
  // Column 43 is the closing brace of the inner object, so the fault is placed at the entry and
  // not at the outer record.
  EXPECT_EQ(nested.error(), "missing field `size` at line 1 column 43");

  // The second `a` replaces the whole entry, not just some of its fields. It also shows that a map
  // value may use the array form of its record.
  auto later = json::read<Index>(R"({"base_url":"u","files":{"a":{"sha256":"x","size":1},"a":["y",2]}})");
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(later->files.at("a"), (FileMeta{"y", 2}));
}

TEST(JsonRecord, PathsAndFloats) {
  // The document root need not be a record. `dir` has two layers, the read result and the optional
  // inside it, so `dir->value()` unwraps the second.
  auto dir = json::read<std::optional<std::filesystem::path>>(R"("C:/Игры/Tarvelin")");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(dir->value(), std::filesystem::path("C:/Игры/Tarvelin"));
  EXPECT_EQ(json::to_string(*dir), R"("C:/Игры/Tarvelin")");
  auto bad = json::read<std::filesystem::path>("5");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid type: integer `5`, expected path string at line 1 column 1");
  // Integers and exponent forms are both accepted as elements of a float list.
  auto f = json::read<std::vector<float>>("[1, 2.5, -3e0]");
  ASSERT_TRUE(f.has_value()) << f.error();
  EXPECT_EQ(*f, (std::vector<float>{1.0f, 2.5f, -3.0f}));
}

TEST(JsonRecord, FromNlohmannHasNoPositions) {
  // A value that is already a tree has no source text, so the message ends without the line and
  // column that `json::read` adds.
  auto r = json::from_nlohmann_as<Sig>(nlohmann::json{{"kid", "k"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "missing field `sig`");
  // The array form of a positional record works from an nlohmann value too.
  auto ok = json::from_nlohmann_as<Sig>(nlohmann::json::array({"a", "b", "c"}));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->sig, "c");
}

TEST(JsonWrite, CompactAndPrettyInDeclaredOrder) {
  Settings s;
  s.username = "Ив\"an\\\n\x01";
  s.memory_mb = 5120;
  s.send_crash_reports = true;
  s.ratio = 1;
  s.ui = {{"b", "2"}, {"a", "1"}};
  s.extra = nlohmann::json::array();
  // Fields come out in the order of the `Record`, not in the order they were set, while `ui` is
  // sorted by key because it is a `std::map`. The whole-number `ratio` is written as `1.0`, which
  // keeps it a float when parsed again, and the empty `game_dir` is written as null.
  EXPECT_EQ(json::to_string(s),
            "{\"username\":\"Ив\\\"an\\\\\\n\\u0001\",\"memory_mb\":5120,\"send_crash_reports\":true,\"port\":0,"
            "\"offset\":0,\"level\":0,\"ratio\":1.0,\"game_dir\":null,\"ui\":{\"a\":\"1\",\"b\":\"2\"},\"order\":{},"
            "\"extra\":[]}");
  Sig sig{"", "k", "s"};
  // Pretty output indents by two spaces and ends without a newline.
  EXPECT_EQ(json::to_string_pretty(sig), "{\n  \"alg\": \"\",\n  \"kid\": \"k\",\n  \"sig\": \"s\"\n}");
  Index index;
  index.base_url = "u";
  index.managed_dirs = {"mods", "config"};
  index.files["a"] = {"x", 1};
  EXPECT_EQ(json::to_string_pretty(index),
            "{\n  \"schema\": 0,\n  \"generated\": 0,\n  \"launcher_version\": null,\n  \"minecraft_version\": null,\n"
            "  \"base_url\": \"u\",\n  \"managed_dirs\": [\n    \"mods\",\n    \"config\"\n  ],\n  \"files\": {\n"
            "    \"a\": {\n      \"sha256\": \"x\",\n      \"size\": 1\n    }\n  },\n  \"java\": null\n}");
}

struct Progress {
  std::string status;
  std::optional<double> speed_mb_s;
  std::optional<std::string> current_file;
};

}  // namespace

template <>
struct json::Record<Progress> {
  // `omit_when_empty` is set per field and affects the written text. The record declares no
  // `name`; the tests here write it but do not read it.
  static constexpr auto fields = std::tuple{json::field("status", &Progress::status),
                                            json::field("speed_mb_s", &Progress::speed_mb_s).omit_when_empty(),
                                            json::field("current_file", &Progress::current_file).omit_when_empty()};
};

namespace {

TEST(JsonWrite, EmptyOptionalsCanBeLeftOut) {
  // An empty field marked this way disappears together with its key, unlike `game_dir` in
  // `Settings`, which is written as null.
  EXPECT_EQ(json::to_string(Progress{"s", std::nullopt, std::nullopt}), R"({"status":"s"})");
  EXPECT_EQ(json::to_string(Progress{"s", 2.5, std::nullopt}), R"({"status":"s","speed_mb_s":2.5})");
  // Dropping the middle field must not leave a stray comma or blank line between its neighbours.
  EXPECT_EQ(json::to_string_pretty(Progress{"s", std::nullopt, "f"}), "{\n  \"status\": \"s\",\n  \"current_file\": \"f\"\n}");
}

TEST(JsonWrite, RoundTripsAndReplacesBrokenUtf8) {
  Index index;
  index.base_url = "https://h/";
  index.java = FileMeta{"ab", 7};
  // The empty optionals are written as null and must read back as empty, so writing and reading
  // have to agree on that form.
  auto back = json::read<Index>(json::to_string(index));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->java, index.java);

  std::string out;
  // A byte that is not valid UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD, so the
  // output remains valid JSON. The literal is split because `b` is a hex digit and would otherwise
  // be read as part of the `\xFF` escape.
  json::append_quoted(out, "a\xFF" "b");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonWrite, Floats) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers get `.0` unless an exponent already marks them as floats, as in `1e20`. The
  // other values use short forms that read back exactly, so 0.1 stays `0.1`.
  const Case cases[] = {{0.0, "0.0"}, {1.5, "1.5"}, {-2.0, "-2.0"}, {0.1, "0.1"}, {1e20, "1e20"}, {1e-7, "1e-7"}};
  for (const auto& c : cases) {
    json::Writer w;
    w.number(c.value);
    EXPECT_EQ(w.text(), c.text);
  }
  // `display_float` writes these values without an exponent, unlike `Writer::number`; the type
  // errors show floats in the same form, as with `1000.0` in `IntegerRanges`.
  EXPECT_EQ(json::display_float(1e-7), "0.0000001");
  EXPECT_EQ(json::display_float(1e3), "1000.0");
}

TEST(JsonNlohmann, ConversionsKeepTheLastRepeat) {
  // nlohmann objects hold one value per key and sort their keys, so the repeat collapses to 2 and
  // `a` comes out before `b`. The tree from `json::parse` would keep both members in source order.
  auto v = json::parse_nlohmann(R"({"b":[1,-2,2.5,"x",true,null],"a":{"k":1,"k":2}})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ((*v)["a"]["k"], 2);
  EXPECT_EQ(json::write_nlohmann(*v), R"({"a":{"k":2},"b":[1,-2,2.5,"x",true,null]})");
  // Going back through the project's own tree and writer must give the same text as
  // `write_nlohmann`.
  EXPECT_EQ(json::write(json::from_nlohmann(*v)), R"({"a":{"k":2},"b":[1,-2,2.5,"x",true,null]})");
  EXPECT_FALSE(json::parse_nlohmann("{} x").has_value());
}

}  // namespace
}  // namespace tarvelin
