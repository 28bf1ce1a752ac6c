/*
 * Keeps one process-wide table from command name to body behind a reader-writer lock: registering
 * and removing take it exclusively, lookups share it. A lookup hands out a copy of the body, so
 * the command itself runs with the lock released. The name check lives apart in an atomic pointer
 * and is consulted only on registration; names already in the table are not tested again when it
 * changes.
 */
#include "core/command_registry.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/strings.hpp"

namespace tarvelin {
namespace {

struct Bodies {
  std::shared_mutex mutex;
  std::map<std::string, CommandBody, std::less<>> by_name;
};

Bodies& bodies() {
  static Bodies instance;
  return instance;
}

using NameCheck = bool (*)(std::string_view);

std::atomic<NameCheck>& name_check() {
  static std::atomic<NameCheck> check{nullptr};
  return check;
}

}  // namespace

void set_command_name_check(bool (*known)(std::string_view name)) { name_check().store(known); }

bool register_command(std::string_view name, CommandBody body) {
  if (auto known = name_check().load(); known && !known(name)) return false;
  auto& b = bodies();
  std::unique_lock lock(b.mutex);
  b.by_name.insert_or_assign(std::string(name), std::move(body));
  return true;
}

void unregister_command(std::string_view name) {
  auto& b = bodies();
  std::unique_lock lock(b.mutex);
  if (auto it = b.by_name.find(name); it != b.by_name.end()) b.by_name.erase(it);
}

CommandBody command_body(std::string_view name) {
  {
    auto& b = bodies();
    std::shared_lock lock(b.mutex);
    // An entry holding an empty function counts as missing, since calling it would throw; it falls
    // through to the not-implemented answer.
    if (auto it = b.by_name.find(name); it != b.by_name.end() && it->second) return it->second;
  }
  return [](const CommandArgs&) -> Result<CommandAnswer> { return fail(std::string(kNotImplemented)); };
}

bool has_command_body(std::string_view name) {
  auto& b = bodies();
  std::shared_lock lock(b.mutex);
  auto it = b.by_name.find(name);
  return it != b.by_name.end() && it->second;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return cat("invalid args `", key, "` for command `", command, "`: ", reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return cat("command ", command, " missing required key ", key);
}

// The pointer aims into the caller's JSON, so it is good only while that object lives unchanged. A
// member whose value is null still counts as present.
Result<const nlohmann::json*> CommandArgs::value(std::string_view key) const {
  if (args_.is_object()) {
    if (auto it = args_.find(key); it != args_.end()) return &*it;
  }
  return fail(invalid(key, missing_key_reason(command_, key)));
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return invalid_args_text(key, command_, reason);
}

}  // namespace tarvelin
