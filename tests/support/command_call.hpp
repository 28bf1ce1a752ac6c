#pragma once
// Calls a launcher command the way the page does and answers what it replied.
#include <chrono>
#include <future>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "main/dispatcher.hpp"

namespace tarvelin::test {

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

// The same with the answer's objects sorted by key (handy for comparing with literals).
// Commands that touch the disk reply from a task, so this waits for the reply too.
inline Result<nlohmann::json> call_command(std::string_view name,
                                           const nlohmann::json& args = nlohmann::json::object()) {
  auto answer = call_command_waiting(name, args);
  if (!answer) return fail(answer.error());
  return nlohmann::json(*answer);
}

}  // namespace tarvelin::test
