#pragma once
// Calls a launcher command the way the page does and answers what it replied.
#include <chrono>
#include <future>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "main/dispatcher.hpp"

namespace tarvelin::test {

// Synchronous commands have answered when dispatch returns. The answer's objects come back
// sorted by key (handy for comparing with literals); `call_command_waiting` keeps the order.
inline Result<nlohmann::json> call_command(std::string_view name,
                                           const nlohmann::json& args = nlohmann::json::object()) {
  std::optional<Result<nlohmann::json>> answer;
  EXPECT_TRUE(dispatch_command(name, args, [&](Result<CommandAnswer> r) { answer = std::move(r); }));
  if (!answer) return fail("no answer");
  return std::move(*answer);
}

// Any command, synchronous or not: waits up to `limit` for the reply, members in the order
// the launcher wrote them.
inline Result<CommandAnswer> call_command_waiting(std::string_view name,
                                                  const nlohmann::json& args = nlohmann::json::object(),
                                                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto promise = std::make_shared<std::promise<Result<CommandAnswer>>>();
  auto future = promise->get_future();
  EXPECT_TRUE(dispatch_command(name, args, [promise](Result<CommandAnswer> r) { promise->set_value(std::move(r)); }));
  if (future.wait_for(limit) != std::future_status::ready) return fail("no answer in time");
  return future.get();
}

}  // namespace tarvelin::test
