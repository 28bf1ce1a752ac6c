// The number and text forms of event payloads, as the shared writer produces them.
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvelin::json {
namespace {

// A lone value needs no enclosing object, so the result is exactly the number's text.
std::string float_text(double d) {
  Writer w;
  w.number(d);
  return w.take();
}

std::string string_text(std::string_view s) {
  Writer w;
  w.string(s);
  return w.take();
}

TEST(EventJson, FloatsInTheirShortestFormWithAFraction) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values gain ".0" so that they still read as floats. 1e15 is written out while 1e16 takes
  // an exponent, and NaN and the infinities become null because JSON has no form for them.
  const Case cases[] = {
      {3.0, "3.0"},
      {12.0, "12.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100.25, "100.25"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.001, "0.001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {1e-7, "1e-7"},
      {2.5e-10, "2.5e-10"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(EventJson, StringsAreEscapedAndInvalidBytesReplaced) {
  EXPECT_EQ(string_text("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(string_text("Подготовка / ok"), "\"Подготовка / ok\"");
  // The byte 0xFF cannot occur in UTF-8 and turns into U+FFFD. The literal is split because
  // "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(string_text("a\xff"
                        "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(EventJson, ObjectMembersKeepTheOrderGiven) {
  Writer w;
  w.begin_object();
  w.key("z");
  w.string("1");
  w.key("a");
  // The explicit integer types pick the integer forms, so 2 has no fraction while the double 4.0
  // below keeps one.
  w.number(std::uint64_t{2});
  w.key("m");
  w.number(std::int64_t{-3});
  w.key("b");
  w.boolean(false);
  w.key("n");
  w.null();
  w.key("f");
  w.number(4.0);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"z":"1","a":2,"m":-3,"b":false,"n":null,"f":4.0})");
}

}  // namespace
}  // namespace tarvelin::json
