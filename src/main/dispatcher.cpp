#include "main/dispatcher.hpp"

#include <string>

#include "core/strings.hpp"
#include "main/command_bodies.hpp"
#include "main/command_table.hpp"
#include "main/command_tasks.hpp"

namespace tarvelin {
namespace {

Result<CommandAnswer> run_command(const CommandInfo& info, const nlohmann::json& args) {
  if (auto ok = check_command_args(info, args); !ok) return fail(ok.error());
  CommandBody body = command_body(info.name);
  try {
    return body(CommandArgs(info.name, args));
  } catch (const std::exception& e) {
    // A body must answer with a text; a library exception that slipped through still
    // answers the call instead of ending the process.
    return fail(e.what());
  } catch (...) {
    return fail(cat("command ", info.name, " failed"));
  }
}

}  // namespace

bool dispatch_command(std::string_view name, const nlohmann::json& args, CommandReply reply) {
  install_command_bodies();
  const CommandInfo* info = find_command(name);
  if (!info) {
    reply(fail(cat("Command ", name, " not found")));
    return false;
  }
  if (info->mode == CommandMode::sync && !info->blocking) {
    reply(run_command(*info, args));
    return true;
  }
  if (info->mode == CommandMode::sync) {
    // Wrong arguments answer at once, as for any synchronous command; only the body leaves.
    if (auto ok = check_command_args(*info, args); !ok) {
      reply(fail(ok.error()));
      return true;
    }
  }
  auto task = [info, args, reply = std::move(reply)]() mutable { reply(run_command(*info, args)); };
  if (info->own_thread) {
    spawn_thread_task(std::move(task));
  } else {
    spawn_task(std::move(task));
  }
  return true;
}

}  // namespace tarvelin
