#pragma once
// The launcher's command table: every command name the page may call, whether it runs on the
// event-loop thread or as a task, which arguments it takes, and the body that answers it.
//
// The table itself is fixed; bodies plug in from their own modules through the command
// registry (core/command_registry.hpp). A command whose body has not been registered answers
// the text "не реализовано".
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "core/result.hpp"
#include "main/dispatcher.hpp"

namespace tarvelin {

enum class CommandMode { sync, async };

// How the dispatcher checks an argument before the body runs. A record argument is only
// checked for presence; its body reads it with `CommandArgs::get<Record>`, which answers the
// same invalid-args text for a mismatch.
enum class ArgKind { text, text_list, record };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
  std::span<const ArgSpec> args;
  // A synchronous command whose body touches the disk (a flush, a signature check, reading
  // logs or the game folder): its arguments are still checked on the calling thread, but its
  // body runs on the pool for blocking work and replies from there, so the event-loop thread
  // never waits on the disk. The page sees the same answers.
  bool blocking = false;
  // An asynchronous command that runs for minutes and waits on jobs of the pool for blocking
  // work (the launch: its downloads, the anticheat scan's hashing): its body gets a thread of
  // its own, because a pool thread must never wait on its own pool.
  bool own_thread = false;
};

// The whole table, in the order the page's documentation lists it.
std::span<const CommandInfo> command_table();
// Exact, case-sensitive match; nothing for an unknown name.
const CommandInfo* find_command(std::string_view name);

// Checks every declared argument of the command in order and answers the first failure's
// invalid-args text.
Status check_command_args(const CommandInfo& info, const nlohmann::json& args);

}  // namespace tarvelin
