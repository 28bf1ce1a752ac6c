#pragma once
// The one entry point through which the page's commands reach the launcher.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tarvelin {

// A command's answer. Objects keep their member order, so records reach the page with their
// members as declared.
using CommandAnswer = nlohmann::ordered_json;
using CommandReply = std::function<void(Result<CommandAnswer>)>;

// Runs the named launcher command with its JSON argument object and answers through `reply`
// exactly once. Synchronous commands run on the calling (event-loop) thread and have replied
// when this returns, except those the table marks blocking (they touch the disk): their
// arguments are checked here, their bodies run as tasks and reply from there. The others are
// spawned on the asynchronous runtime and reply from there (arguments are checked at the
// start of the task). Replies may therefore come from any thread. An unknown name answers the text
// "Command <name> not found" at once and returns false; every known name returns true.
// Names beginning with "plugin:" are the shell's operations and never reach here.
bool dispatch_command(std::string_view name, const nlohmann::json& args, CommandReply reply);

}  // namespace tarvelin
