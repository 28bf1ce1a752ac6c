/*
 * Checks how filter text turns into decisions about log records. Each table row is parsed into its
 * own filter, the row's level and target pairs are put to that filter, and whatever parsing wrote
 * to the stream is compared in full. Rows with only valid directives thus also prove that nothing
 * was reported. A separate test covers the most verbose level a filter lets through. The tests
 * work on local filters and string streams, so they need no started logger.
 */
#include "core/log_filter.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarvelin::log {
namespace {

// One question put to the parsed filter: the level is that of the record, not a threshold, and the
// flag is the expected answer.
struct Check {
  Level level;
  const char* target;
  bool written;
};

struct FilterCase {
  const char* name;
  const char* filter_text;
  std::vector<Check> checks;
  const char* diagnostics;  // exactly what is reported
};

// Shared tail of the messages about a level that cannot be read. It has to stay above the two
// expected texts built from it, because objects at namespace scope in one file are initialised in
// the order of their definition.
const std::string kBadLevel =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", or a number 0-5";

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FilterCase. It makes a failing row print its name.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, DecidesEachRecord) {
  const FilterCase& c = GetParam();
  std::ostringstream diagnostics;
  Filter filter = Filter::parse(c.filter_text, diagnostics);
  for (const Check& check : c.checks) {
    EXPECT_EQ(filter.enabled(check.level, check.target), check.written)
        << "filter `" << c.filter_text << "`, level " << static_cast<int>(check.level) << ", target " << check.target;
  }
  // An exact comparison, so the order of the messages and their final newlines count too.
  EXPECT_EQ(diagnostics.str(), c.diagnostics);
}

// Whitespace around a directive is gone from the message, ` a b ` being reported as `a b`. The
// table rows keep only the c_str() pointers of this string and the next, so both must live as long
// as the tests run.
const std::string kOnlyBroken = "ignoring `=debug`: invalid filter directive\n"
                                "ignoring `a b`: invalid filter directive\n"
                                "ignoring `Tarvelin=verbose`: " + kBadLevel + "\n";
const std::string kValidAndBroken = "ignoring `nonsense=loud`: " + kBadLevel + "\n";

// The longest matching target decides, not the position in the text. In
// `Tarvelin=warn,Tarvelin::minecraft::sync=debug,error` the sync target takes debug, gate falls
// back to warn and refuses Info, and glib gets only the bare `error`. Directives for the same
// target are the exception: the later one wins. When no directive is valid, the result is the Info
// default of the empty text. The last argument makes each row's name part of the test name, so
// names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        FilterCase{"Empty", "",
                   {{Level::Info, "Tarvelin", true}, {Level::Warn, "Tarvelin::utils::mirrors", true},
                    {Level::Debug, "Tarvelin", false}, {Level::Trace, "x", false}},
                   ""},
        FilterCase{"DebugEverywhere", "debug",
                   {{Level::Debug, "Tarvelin", true}, {Level::Debug, "Tarvelin::minecraft::sync", true},
                    {Level::Debug, "glib", true}, {Level::Trace, "Tarvelin", false}},
                   ""},
        FilterCase{"LevelWordsInAnyCase", "DeBuG",
                   {{Level::Debug, "Tarvelin", true}, {Level::Trace, "Tarvelin", false}}, ""},
        FilterCase{"LevelNumbers", "2", {{Level::Warn, "a", true}, {Level::Info, "a", false}}, ""},
        FilterCase{"OneTargetOnly", "Tarvelin::launcher::config=debug",
                   {{Level::Debug, "Tarvelin::launcher::config", true},
                    {Level::Error, "Tarvelin::launcher::config", true},
                    {Level::Debug, "Tarvelin::launcher::config::inner", true},
                    {Level::Trace, "Tarvelin::launcher::config", false},
                    {Level::Info, "Tarvelin", false},  // the start line is not written
                    {Level::Error, "Tarvelin::launcher", false},
                    {Level::Error, "Tarvelin::launcher::configx", false}},  // prefix on "::" only
                   ""},
        FilterCase{"ValidLevelAndBrokenDirective", "warn,nonsense=loud",
                   {{Level::Warn, "Tarvelin", true}, {Level::Warn, "nonsense", true},
                    {Level::Info, "Tarvelin", false}},
                   kValidAndBroken.c_str()},
        FilterCase{"OnlyBrokenDirectives", "=debug, a b ,Tarvelin=verbose",
                   {{Level::Info, "Tarvelin", true}, {Level::Debug, "Tarvelin", false}},
                   kOnlyBroken.c_str()},
        FilterCase{"MostSpecificTargetWins", "Tarvelin=warn,Tarvelin::minecraft::sync=debug,error",
                   {{Level::Debug, "Tarvelin::minecraft::sync", true},
                    {Level::Info, "Tarvelin::minecraft::gate", false},
                    {Level::Warn, "Tarvelin::minecraft::gate", true},
                    {Level::Warn, "glib", false},
                    {Level::Error, "glib", true}},
                   ""},
        FilterCase{"TargetAloneEnablesEveryLevel", "Tarvelin::minecraft",
                   {{Level::Trace, "Tarvelin::minecraft::anticheat", true}, {Level::Error, "Tarvelin", false}}, ""},
        FilterCase{"LaterDirectiveForSameTargetWins", "Tarvelin=debug,,  ,Tarvelin=warn",
                   {{Level::Info, "Tarvelin", false}, {Level::Warn, "Tarvelin", true}}, ""},
        FilterCase{"OffSilencesATarget", "info,Tarvelin::utils=off",
                   {{Level::Error, "Tarvelin::utils::mirrors", false}, {Level::Info, "Tarvelin", true}}, ""},
        FilterCase{"SpanSelectorsAreValidButNeverMatch", "Tarvelin[launch{pid, user=\"a\"}]=debug,[watch]",
                   {{Level::Error, "Tarvelin", false}, {Level::Info, "other", false}}, ""},
        FilterCase{"BrokenSpanSelectors", "Tarvelin[a{b]=info,x[{9 x}],debug,Tarvelin[open=error",
                   {{Level::Debug, "Tarvelin", true}, {Level::Trace, "Tarvelin", false}},
                   "ignoring `Tarvelin[a{b]=info`: invalid filter directive\n"
                   "ignoring `x[{9 x}]`: invalid field filter: `9 x` is not a field name\n"
                   "ignoring `Tarvelin[open=error`: invalid filter directive\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One target at debug is enough to raise the maximum to Debug, although all other targets stop at
// warn. With `off` there is no level at all, hence nullopt and not Error.
TEST(Filter, MaxLevelIsTheMostVerboseEnabled) {
  std::ostringstream diagnostics;
  EXPECT_EQ(Filter().max_level(), Level::Info);
  EXPECT_EQ(Filter::parse("warn,Tarvelin::launcher=debug", diagnostics).max_level(), Level::Debug);
  EXPECT_EQ(Filter::parse("off", diagnostics).max_level(), std::nullopt);
  EXPECT_EQ(diagnostics.str(), "");
}

}  // namespace
}  // namespace tarvelin::log
