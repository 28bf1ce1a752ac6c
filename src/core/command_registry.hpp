#pragma once
// The registry of command bodies: which body answers a command name the page may call.
//
// Bodies plug in from their own modules with `register_command` (each area has one
// `register_<area>_commands` function that the start-up wiring calls). The fixed table of
// names, the argument checks and the dispatch live above, in the dispatcher; it tells the
// registry which names exist. A body gets the call's arguments and answers a JSON value or an
// error text; domain functions answer their records and are converted here, at registration.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace tarvelin {

// A command's answer. Objects keep their member order, so records reach the page with their
// members as declared.
using CommandAnswer = nlohmann::ordered_json;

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

// Installs the body of a command; answers false (and installs nothing) for a name the
// command table does not hold. A later registration replaces an earlier one.
bool register_command(std::string_view name, CommandBody body);
// Removes a registered body again (tests).
void unregister_command(std::string_view name);
// The registered body, or one answering "не реализовано".
CommandBody command_body(std::string_view name);
bool has_command_body(std::string_view name);

inline constexpr std::string_view kNotImplemented = "не реализовано";

// The dispatcher's test of a name, installed once by the command table. Until it is
// installed every name is accepted.
void set_command_name_check(bool (*known)(std::string_view name));

// "invalid args `KEY` for command `COMMAND`: REASON"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command COMMAND missing required key KEY"
std::string missing_key_reason(std::string_view command, std::string_view key);
}  // namespace tarvelin
