#pragma once
// Calls a synchronous launcher command the way the page does and answers what it replied.
#include <optional>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "main/dispatcher.hpp"

namespace tarvelin::test {

// Synchronous commands have answered when dispatch returns.
inline Result<nlohmann::json> call_command(std::string_view name,
                                           const nlohmann::json& args = nlohmann::json::object()) {
  std::optional<Result<nlohmann::json>> answer;
  EXPECT_TRUE(dispatch_command(name, args, [&](Result<nlohmann::json> r) { answer = std::move(r); }));
  if (!answer) return fail("no answer");
  return std::move(*answer);
}

}  // namespace tarvelin::test
