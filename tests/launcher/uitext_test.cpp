// Keyed texts: live replacements when usable, the built-in text otherwise, and placeholders
// filled pair by pair.
#include "launcher/uitext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/tuning.hpp"

namespace tarvelin {
namespace {

// The tests share the global LIVE_SETTINGS, so it is emptied before and after each one to keep
// overrides from leaking.
class UiText : public ::testing::Test {
 protected:
  UiText() { LIVE_SETTINGS.store(std::nullopt); }
  ~UiText() override { LIVE_SETTINGS.store(std::nullopt); }

  static void apply(const char* document) { apply_live_settings(nlohmann::json::parse(document)); }
};

TEST_F(UiText, BuiltInTextWithoutALiveDocument) {
  for (const auto& entry : ui_text_defaults()) EXPECT_EQ(ui_text(entry.key), entry.text) << entry.key;
  // An unknown key gives the caller's fallback when there is one, and empty text otherwise.
  EXPECT_EQ(ui_text("any.key", "встроенный"), "встроенный");
  EXPECT_EQ(ui_text("zzz.not_a_launcher_key"), "");
}

// One document covers each way an override can be accepted or refused. Surrounding spaces are kept
// as they are, while text made up of whitespace, including the ideographic space U+3000, counts as
// blank. An empty string, a key in other letter case and a number also leave the built-in text in
// place.
TEST_F(UiText, OverridesCountWhenNotBlank) {
  apply(R"({"ui":{
      "launch.start":"Старт!",
      "launch.prepare":"  с пробелами  ",
      "launch.sync":" \n\t\u3000 ",
      "launch.index":"",
      "Launch.Blocked":"регистр",
      "launch.libraries":5}})");
  struct Case {
    const char* key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"launch.start", "Старт!"},
      {"launch.prepare", "  с пробелами  "},
      {"launch.sync", std::string(ui_text_default("launch.sync"))},
      {"launch.index", std::string(ui_text_default("launch.index"))},
      {"launch.blocked", std::string(ui_text_default("launch.blocked"))},
      {"launch.libraries", std::string(ui_text_default("launch.libraries"))},
  };
  for (const auto& c : cases) EXPECT_EQ(ui_text(c.key), c.expected) << c.key;
  // A usable override also wins over a fallback passed by the caller.
  EXPECT_EQ(ui_text("launch.start", "другой"), "Старт!");
}

// Overrides are read from "ui"; the same key under "strings" has no effect on this lookup.
TEST_F(UiText, TextsUnderTheOtherNameAreNotOverrides) {
  apply(R"({"strings":{"launch.start":"Старт!"}})");
  EXPECT_EQ(ui_text("launch.start"), ui_text_default("launch.start"));
}

// Uses a store of its own, so the poisoning does not reach the global one. The first check shows
// that the override was in effect, so the second result can only come from the poisoning.
TEST_F(UiText, PoisonedStoreGivesTheBuiltInText) {
  LiveSettingsStore store;
  apply_live_settings(store, nlohmann::json::parse(R"({"ui":{"launch.start":"Старт!"}})"));
  EXPECT_EQ(ui_text(store, "launch.start", "встроенный"), "Старт!");
  store.poison_for_test();
  EXPECT_EQ(ui_text(store, "launch.start", "встроенный"), "встроенный");
}

TEST_F(UiText, PlaceholdersArePlainTextFilledInOrder) {
  struct Case {
    const char* name;
    const char* override_text;  // nullptr: the built-in text
    std::vector<UiTextArg> args;
    std::string expected;
  };
  // Pairs are applied one after another, each over the whole text so far. With attempts={error}
  // the first pass yields "({error} попытки): {error}", and the error pass then fills both with E.
  // In the reverse case {attempts} arrives after its own pass and stays. Only the exact "{name}"
  // matches: "{attempts:>3}" is left alone, and "{{error}}" loses its inner braces to become
  // "{E}".
  const std::vector<Case> cases = {
      {"built-in", nullptr, {{"attempts", "3"}, {"error", "тайм-аут"}},
       "Сервер авторизации недоступен (3 попытки): тайм-аут"},
      {"later placeholder inside a value stays", nullptr, {{"attempts", "3"}, {"error", "ещё {attempts}"}},
       "Сервер авторизации недоступен (3 попытки): ещё {attempts}"},
      {"earlier value may carry a later placeholder", nullptr, {{"attempts", "{error}"}, {"error", "E"}},
       "Сервер авторизации недоступен (E попытки): E"},
      {"no pairs", nullptr, {}, "Сервер авторизации недоступен ({attempts} попытки): {error}"},
      {"unknown pair", nullptr, {{"nope", "x"}}, "Сервер авторизации недоступен ({attempts} попытки): {error}"},
      {"override drops one and repeats another", "{attempts}/{attempts}", {{"attempts", "2"}, {"error", "E"}}, "2/2"},
      {"no format syntax", "{attempts:>3} {{error}}", {{"attempts", "2"}, {"error", "E"}}, "{attempts:>3} {E}"},
      {"value with regex-like text", "[{error}]", {{"error", "$1 \\0 {}"}}, "[$1 \\0 {}]"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or an override from an earlier case would stand in for the built-in
    // text.
    LIVE_SETTINGS.store(std::nullopt);
    if (c.override_text) {
      nlohmann::json doc = {{"ui", {{"gate.unreachable", c.override_text}}}};
      apply_live_settings(doc);
    }
    EXPECT_EQ(ui_text_fmt("gate.unreachable", c.args), c.expected) << c.name;
  }
  // Here the template is the fallback of a key with no text, and both occurrences of {a} are
  // filled.
  EXPECT_EQ(ui_text_fmt("x.y", "{a}{b}{a}", {{"a", "1"}, {"b", "2"}}), "121");
}

}  // namespace
}  // namespace tarvelin
