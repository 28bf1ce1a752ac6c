#pragma once
// The launcher's command table: every command name the page may call, whether it runs on the
// event-loop thread or as a task, which arguments it takes, and the body that answers it.
//
// The table itself is fixed; bodies plug in from their own modules with `register_command`
// (each subsystem adds one line to command_bodies.cpp). A command whose body has not been
// registered answers the text "не реализовано".
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.hpp"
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
};

// The call's argument object, read by exact key.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::string_view command() const { return command_; }
  const nlohmann::json& all() const { return args_; }

  // The member of that key, or the invalid-args text with the missing-key reason.
  Result<const nlohmann::json*> value(std::string_view key) const;
  Result<std::string> text(std::string_view key) const { return get<std::string>(key); }
  Result<std::vector<std::string>> text_list(std::string_view key) const { return get<std::vector<std::string>>(key); }
  // The member read into T (a record with a `json::Record` description, a text, a list...)
  // with the JSON reader's description of a mismatch as the reason.
  template <class T>
  Result<T> get(std::string_view key) const {
    auto v = value(key);
    if (!v) return fail(v.error());
    auto read = json::from_nlohmann_as<T>(**v);
    if (!read) return fail(invalid(key, read.error()));
    return std::move(*read);
  }
  // The invalid-args text for this command and key with the given reason.
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const nlohmann::json& args_;
};

// A body gets the extracted arguments and answers a JSON value or an error text. Bodies of
// asynchronous commands run on a runtime worker and may block.
using CommandBody = std::function<Result<CommandAnswer>(const CommandArgs&)>;

// The whole table, in the order the page's documentation lists it.
std::span<const CommandInfo> command_table();
// Exact, case-sensitive match; nothing for an unknown name.
const CommandInfo* find_command(std::string_view name);

// Installs the body of a command of the table; answers false (and installs nothing) for a
// name the table does not hold. A later registration replaces an earlier one.
bool register_command(std::string_view name, CommandBody body);
// Removes a registered body again (tests).
void unregister_command(std::string_view name);
// The registered body, or one answering "не реализовано".
CommandBody command_body(std::string_view name);
bool has_command_body(std::string_view name);

inline constexpr std::string_view kNotImplemented = "не реализовано";

// "invalid args `KEY` for command `COMMAND`: REASON"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command COMMAND missing required key KEY"
std::string missing_key_reason(std::string_view command, std::string_view key);
// Checks every declared argument of the command in order and answers the first failure's
// invalid-args text.
Status check_command_args(const CommandInfo& info, const nlohmann::json& args);

}  // namespace tarvelin
