#include "main/page_calls.hpp"

#include <algorithm>
#include <filesystem>

#include "core/strings.hpp"
#include "main/app_context.hpp"
#include "platform/opener.hpp"

namespace tarvelin::page {
namespace {

using nlohmann::json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return cat("invalid args `", key, "` for command `", command, "`: ", reason);
}

// Reads a member of the argument object; the reason follows the launcher commands' texts.
template <class T>
Result<T> arg(const json& args, std::string_view key, std::string_view command) {
  if (!args.is_object() || !args.contains(key)) {
    return fail(invalid_args(key, command, cat("command ", command, " missing required key ", key)));
  }
  try {
    return args.at(key).get<T>();
  } catch (const json::exception& e) {
    return fail(invalid_args(key, command, e.what()));
  }
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

Result<json> path_operation(std::string_view op, const json& args, std::string_view command) {
  namespace fs = std::filesystem;
  if (op == "resolve_directory") {
    auto dir = arg<json>(args, "directory", command);
    if (!dir) return fail(dir.error());
    if (*dir != "home" && *dir != "Home") return fail(cat("unknown directory ", dir->dump()));
    std::string home = home_folder();
    if (home.empty()) return fail("unknown path");
    auto rest = args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : "";
    return rest.empty() ? json(home) : json((fs::path(home) / rest).string());
  }
  if (op == "join" || op == "resolve") {
    auto parts = arg<std::vector<std::string>>(args, "paths", command);
    if (!parts) return fail(parts.error());
    fs::path out;
    for (const auto& p : *parts) out /= p;
    if (op == "resolve") out = fs::absolute(out).lexically_normal();
    return json(out.string());
  }
  auto path = arg<std::string>(args, "path", command);
  if (!path) return fail(path.error());
  fs::path p(*path);
  if (op == "basename") return json(p.filename().string());
  if (op == "dirname") return json(p.parent_path().string());
  if (op == "extname") {
    auto ext = p.extension().string();
    return json(ext.empty() ? ext : ext.substr(1));
  }
  if (op == "is_absolute") return json(p.is_absolute());
  if (op == "normalize") return json(p.lexically_normal().string());
  return fail(cat("Command ", command, " is not supported"));
}

}  // namespace

std::uint32_t EventListeners::listen(const std::string& event, std::uint32_t handler) {
  std::uint32_t id = next_id_++;
  by_event_[event].push_back({id, handler});
  return id;
}

void EventListeners::unlisten(const std::string& event, std::uint32_t id) {
  auto it = by_event_.find(event);
  if (it == by_event_.end()) return;
  std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
  if (it->second.empty()) by_event_.erase(it);
}

std::vector<EventListeners::Listener> EventListeners::of(std::string_view event) const {
  auto it = by_event_.find(event);
  return it == by_event_.end() ? std::vector<Listener>{} : it->second;
}

void EventListeners::clear() { by_event_.clear(); }

std::string delivery_script(const EventListeners& listeners, std::string_view event,
                            std::string_view payload_json) {
  auto targets = listeners.of(event);
  if (targets.empty()) return {};
  json pairs = json::array();
  for (const auto& t : targets) pairs.push_back({t.id, t.handler});
  return cat("window.__TARVELIN_NATIVE__.deliver(", pairs.dump(), ",", json(std::string(event)).dump(), ",",
             payload_json, ");");
}

std::string settle_script(std::uint64_t call_id, const Result<CommandAnswer>& answer) {
  // dump() escapes what JSON needs; the result is a valid script expression too.
  const CommandAnswer value = answer ? *answer : CommandAnswer(answer.error());
  return cat("window.__TARVELIN_NATIVE__.settle(", call_id, ",", answer ? "true" : "false", ",",
             value.dump(-1, ' ', false, CommandAnswer::error_handler_t::replace), ");");
}

void handle_page_call(std::string_view command, const json& args, const Caller& caller, PageHost& host,
                      EventListeners& listeners, const CommandRouter& commands, CommandReply reply) {
  if (!command.starts_with("plugin:")) {
    commands(command, args, std::move(reply));
    return;
  }
  if (auto granted = check_operation(command, caller); !granted) {
    reply(fail(granted.error()));
    return;
  }
  const auto bar = command.find('|');
  const std::string_view facility = command.substr(7, bar - 7);
  const std::string_view op = command.substr(bar + 1);

  if (facility == "app") {
    if (op == "version") return reply(json(std::string(kAppVersion)));
    if (op == "name") return reply(json(std::string(kProductName)));
    if (op == "identifier") return reply(json(std::string(kAppIdentifier)));
    if (op == "shell_version") return reply(json(host.shell_version()));
  } else if (facility == "event") {
    if (op == "listen") {
      auto event = arg<std::string>(args, "event", command);
      if (!event) return reply(fail(event.error()));
      auto handler = arg<std::uint32_t>(args, "handler", command);
      if (!handler) return reply(fail(handler.error()));
      return reply(json(listeners.listen(*event, *handler)));
    }
    if (op == "unlisten") {
      auto event = arg<std::string>(args, "event", command);
      if (!event) return reply(fail(event.error()));
      auto id = arg<std::uint32_t>(args, "eventId", command);
      if (!id) return reply(fail(id.error()));
      listeners.unlisten(*event, *id);
      return reply(json(nullptr));
    }
    if (op == "emit" || op == "emit_to") {
      auto event = arg<std::string>(args, "event", command);
      if (!event) return reply(fail(event.error()));
      host.deliver_event(*event, args.value("payload", json(nullptr)));
      return reply(json(nullptr));
    }
  } else if (facility == "window") {
    static constexpr std::string_view kActions[] = {"show", "hide", "minimize", "maximize", "unmaximize",
                                                    "toggle_maximize", "internal_toggle_maximize", "set_focus",
                                                    "close", "start_dragging"};
    if (std::find(std::begin(kActions), std::end(kActions), op) != std::end(kActions)) {
      auto done = host.window_action(op == "internal_toggle_maximize" ? "toggle_maximize" : op);
      return reply(done ? Result<json>(json(nullptr)) : Result<json>(fail(done.error())));
    }
    auto value = host.window_query(op);
    if (value) return reply(std::move(value));
  } else if (facility == "opener") {
    if (op == "open_url") {
      auto url = arg<std::string>(args, "url", command);
      if (!url) return reply(fail(url.error()));
      if (auto allowed = check_open_url(*url); !allowed) return reply(fail(allowed.error()));
      auto opened = platform::open_with_default_handler(*url);
      return reply(opened ? Result<json>(json(nullptr)) : Result<json>(fail(opened.error())));
    }
  } else if (facility == "dialog") {
    if (op == "open") return host.open_dialog(args.value("options", json::object()), std::move(reply));
    if (op == "message" || op == "ask" || op == "confirm") return host.message_dialog(op, args, std::move(reply));
  } else if (facility == "process") {
    if (op == "exit") {
      int code = 0;
      if (args.is_object() && args.contains("code")) {
        auto c = arg<int>(args, "code", command);
        if (!c) return reply(fail(c.error()));
        code = *c;
      }
      reply(json(nullptr));
      host.exit_process(code);
      return;
    }
  } else if (facility == "path") {
    return reply(path_operation(op, args, command));
  }
  reply(fail(cat("Command ", command, " is not supported")));
}

}  // namespace tarvelin::page
