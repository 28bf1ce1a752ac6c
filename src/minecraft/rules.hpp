#pragma once
// The rules of a version manifest: whether a library or an argument applies on this system
// with the given features. Pure; any thread.
#include <map>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/target_os.hpp"

namespace tarvelin::minecraft {

using FeatureTable = std::map<std::string, bool, std::less<>>;

// Walks the rules in order; each matching rule sets the answer to whether its action is
// "allow" (the default action). Nothing matched, or no rules: not allowed. A rule's "os" name
// and arch, when texts, must equal the platform's; each named feature must equal the table's
// value (missing or non-boolean counts as false). Malformed rules are errors: "rules not
// array", "rule not object", "os rule not object", "features not object".
Result<bool> evaluate_rules(const json::Value& rules, const FeatureTable& features,
                            const platform::TargetPlatform& platform = platform::target_platform());

}  // namespace tarvelin::minecraft
