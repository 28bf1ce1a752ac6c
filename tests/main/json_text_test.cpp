#include "main/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvelin::json_text {
namespace {

TEST(JsonText, FloatsInTheirShortestFormWithAFraction) {
  struct Case {
    double value;
    const char* text;
  };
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

TEST(JsonText, StringsAreEscapedAndInvalidBytesReplaced) {
  EXPECT_EQ(string_text("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(string_text("Подготовка / ok"), "\"Подготовка / ok\"");
  EXPECT_EQ(string_text("a\xff"
                        "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(JsonText, ObjectWriterKeepsTheOrderGiven) {
  ObjectWriter w;
  w.string("z", "1");
  w.unsigned_int("a", 2);
  w.signed_int("m", -3);
  w.boolean("b", false);
  w.null("n");
  w.floating("f", 4);
  EXPECT_EQ(w.finish(), R"({"z":"1","a":2,"m":-3,"b":false,"n":null,"f":4.0})");
  EXPECT_EQ(w.finish(), "{}");
}

}  // namespace
}  // namespace tarvelin::json_text
