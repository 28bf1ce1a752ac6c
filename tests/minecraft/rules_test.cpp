/*
 * Checks how a JSON rule list is turned into allowed, not allowed or an error, given a feature
 * table and a platform table. Rule texts go through parsed() and then evaluate_rules(), and
 * without a third argument the target platform applies, which the last test pins to the Linux
 * table.
 */
#include "minecraft/rules.hpp"

#include <gtest/gtest.h>

namespace tarvelin::minecraft {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a text that fails
// to parse is reported and an empty value is handed on.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

// The answer starts as false and each matching rule overwrites it, so the last match wins. An
// allow followed by a disallow for linux gives false; with the disallow for osx the second rule
// does not match and the allow stands.
TEST(EvaluateRules, OsArchFeaturesAndActions) {
  struct Case {
    std::string_view rules;
    FeatureTable features;
    bool want;
  };
  // The system rows hold for Linux on x86_64 only; on another target their expected values would
  // change.
  for (const Case& c : std::vector<Case>{
           {R"([])", {}, false},
           {R"([{}])", {}, true},                                  // no action: allow
           {R"([{"action":"allow"}])", {}, true},
           {R"([{"action":"disallow"}])", {}, false},
           {R"([{"action":"sometimes"}])", {}, false},             // any other word disallows
           {R"([{"action":7}])", {}, true},                        // non-text action: allow
           {R"([{"os":{"name":"linux"}}])", {}, true},
           {R"([{"os":{"name":"windows"}}])", {}, false},          // another system: no match
           {R"([{"os":{"name":"osx"}}])", {}, false},
           {R"([{"os":{"arch":"x86_64"}}])", {}, true},
           {R"([{"os":{"arch":"x86"}}])", {}, false},
           {R"([{"os":{"name":"linux","arch":"arm64"}}])", {}, false},
           {R"([{"os":{"name":5,"version":"^10\\."}}])", {}, true}, // non-texts and other members ignored
           {R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", {}, false},
           {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", {}, true},
           {R"([{"action":"disallow","os":{"name":"osx"}}])", {}, false},  // nothing matched
           {R"([{"features":{"is_demo_user":true}}])", {}, false},  // a required feature is never there
           {R"([{"features":{"is_demo_user":true}}])", {{"is_demo_user", true}}, true},
           {R"([{"features":{"has_custom_resolution":false}}])", {}, true},
           {R"([{"features":{"a":false,"b":"yes"}}])", {}, true},   // non-boolean counts as false
           {R"([{"features":{"a":false}}])", {{"a", true}}, false},
           {R"([{"action":"disallow","features":{"a":true}}])", {{"a", true}}, false},
       }) {
    auto allowed = evaluate_rules(parsed(c.rules), c.features);
    ASSERT_TRUE(allowed) << c.rules << ": " << allowed.error();
    EXPECT_EQ(*allowed, c.want) << c.rules;
  }
}

// One bad rule spoils the whole list: in [{}, 3] the first rule already allows, yet the answer is
// an error and not true.
TEST(EvaluateRules, MalformedRulesAreErrors) {
  for (auto [rules, error] : std::vector<std::pair<std::string_view, std::string_view>>{
           {R"({})", "rules not array"},
           {R"("allow")", "rules not array"},
           {R"([{}, 3])", "rule not object"},
           {R"([{"os":"windows"}])", "os rule not object"},
           {R"([{"features":[]}])", "features not object"},
           // Kinds are checked even where the system alone already decides.
           {R"([{"os":{"name":"osx"},"features":true}])", "features not object"},
       }) {
    auto allowed = evaluate_rules(parsed(rules), {});
    ASSERT_FALSE(allowed) << rules;
    EXPECT_EQ(allowed.error(), error) << rules;
  }
}

TEST(EvaluateRules, TheWindowsTableMatchesWindowsRules) {
  const auto& windows = platform::platform_of(platform::TargetOs::Windows);
  // The result is dereferenced without a check, so the rules here must be well formed.
  EXPECT_TRUE(*evaluate_rules(parsed(R"([{"os":{"name":"windows","arch":"x86_64"}}])"), {}, windows));
  EXPECT_FALSE(*evaluate_rules(parsed(R"([{"os":{"name":"linux"}}])"), {}, windows));
  EXPECT_EQ(windows.natives_marker, "natives-windows");
  EXPECT_EQ(windows.classpath_separator, ";");
  const auto& linux = platform::platform_of(platform::TargetOs::Linux);
  EXPECT_EQ(linux.natives_marker, "natives-linux");
  EXPECT_EQ(linux.classpath_separator, ":");
  EXPECT_EQ(linux.java_program, "bin/java");
  // Compares addresses: the target platform is the same shared table, not an equal copy.
  EXPECT_EQ(&platform::target_platform(), &linux);
}

}  // namespace
}  // namespace tarvelin::minecraft
