/*
 * Folds a rule list into one yes or no. `evaluate_rules` starts from false and lets each matching
 * rule overwrite the answer, so order matters and the last match wins; `rule_matches` tests one
 * rule's conditions. An error from a rule ends the walk and discards the answer so far.
 */
#include "minecraft/rules.hpp"

namespace tarvelin::minecraft {
namespace {

Result<bool> rule_matches(const json::Value& rule, const FeatureTable& features,
                          const platform::TargetPlatform& platform) {
  // Both members are checked for their kind before either decides, so a malformed rule is
  // reported whatever the system.
  bool matches = true;
  if (const json::Value* os = rule.find("os")) {
    if (!os->is_object()) return fail("os rule not object");
    const json::Value* name = os->find("name");
    // A name that is not text sets no condition, so the rule can still match.
    if (name && name->is_string() && name->text != platform.rule_os_name) matches = false;
    const json::Value* arch = os->find("arch");
    if (arch && arch->is_string() && arch->text != platform.rule_arch) matches = false;
  }
  if (const json::Value* wanted = rule.find("features")) {
    if (!wanted->is_object()) return fail("features not object");
    for (const json::Member& member : wanted->members) {
      const bool want = member.value.kind == json::Kind::Bool && member.value.boolean;
      auto have = features.find(member.key);
      // With `{"demo": false}` and no "demo" in the table, both sides are false and the rule still
      // matches.
      if (want != (have != features.end() && have->second)) matches = false;
    }
  }
  return matches;
}

}  // namespace

Result<bool> evaluate_rules(const json::Value& rules, const FeatureTable& features,
                            const platform::TargetPlatform& platform) {
  if (!rules.is_array()) return fail("rules not array");
  bool allowed = false;
  for (const json::Value& rule : rules.items) {
    if (!rule.is_object()) return fail("rule not object");
    const json::Value* action = rule.find("action");
    // Any action text other than "allow" disallows, a misspelt one included.
    const bool allow = !(action && action->is_string()) || action->text == "allow";
    auto matches = rule_matches(rule, features, platform);
    if (!matches) return fail(matches.error());
    // An unconditional allow followed by a disallow for this system gives true, then false;
    // elsewhere the second rule leaves true standing.
    if (*matches) allowed = allow;
  }
  return allowed;
}

}  // namespace tarvelin::minecraft
