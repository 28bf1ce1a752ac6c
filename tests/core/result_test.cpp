/*
 * Checks that a Result carries either a value or an error text, and that cat joins strings, views
 * and numbers.
 */
#include "core/result.hpp"
#include "core/strings.hpp"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(Result, CarriesValueOrText) {
  Result<int> ok = 3;
  Result<int> bad = fail("нет");
  EXPECT_EQ(*ok, 3);
  EXPECT_EQ(bad.error(), "нет");
}

TEST(Cat, JoinsTextAndNumbers) {
  EXPECT_EQ(cat("PID ", 42, ")"), "PID 42)");
  EXPECT_EQ(cat("a", std::string("b"), std::string_view("c")), "abc");
}

}  // namespace
}  // namespace tarvelin
