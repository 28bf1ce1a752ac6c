/*
 * Checks how a process id is taken from the command line: first the number text alone, then the
 * search through a list of arguments, then the form that takes argc and argv. The first two run
 * tables of inputs with the expected id, or no value where nothing can be read.
 */
#include "main/restart_arg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin {
namespace {

// 4294967295 is the largest value that fits 32 bits; 4294967296 must give no value rather than
// wrap round to 0.
TEST(RestartArg, ReadsOnlyPlainUnsigned32BitNumbers) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {"1234", 1234u},       {"+1234", 1234u},     {"0", 0u},           {"007", 7u},
      {"4294967295", 4294967295u},                 {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},  {"", std::nullopt},  {"+", std::nullopt},
      {"++1", std::nullopt}, {"-1", std::nullopt}, {"-0", std::nullopt}, {" 12", std::nullopt},
      {"12 ", std::nullopt}, {"1 2", std::nullopt}, {"abc", std::nullopt}, {"12abc", std::nullopt},
      {"0x10", std::nullopt}, {"١٢", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_restart_pid(c.value), c.pid) << "'" << c.value << "'";
}

// A value that cannot be read does not end the search: with abc, -3, 7 and 8 the first two are
// passed over and 7 wins.
TEST(RestartArg, FirstReadableOccurrenceCounts) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {{}, std::nullopt},
      {{"--updated-from=42"}, 42u},
      {{"--other", "--updated-from=+42", "x"}, 42u},
      {{"--updated-from="}, std::nullopt},
      {{"--updated-from=abc", "--updated-from=-3", "--updated-from=7", "--updated-from=8"}, 7u},
      {{"--updated-from=5000000000", "--updated-from= 9", "--updated-from=9"}, 9u},
      {{"--updated-from", "42"}, std::nullopt},   // the value must be part of the argument
      {{"--UPDATED-FROM=42"}, std::nullopt},
      {{"x--updated-from=42"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_restart_pid(c.args), c.pid) << (c.args.empty() ? "(none)" : std::string(c.args.front()));
  }
}

TEST(RestartArg, ProgramNameIsNotAnArgument) {
  std::string program = "--updated-from=11", second = "--updated-from=22";
  char* argv[] = {program.data(), second.data(), nullptr};
  // The count bounds the search, so 22 is not found although it is in the array.
  EXPECT_EQ(find_restart_pid(1, argv), std::nullopt);
  EXPECT_EQ(find_restart_pid(2, argv), 22u);
}

}  // namespace
}  // namespace tarvelin
