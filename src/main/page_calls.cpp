/*
 * Takes a call from the page, decides who handles it, and turns answers and events into scripts
 * for the page to run. Launcher commands go straight to the router; shell operations must pass the
 * permission list, are split into facility and operation, and reach a handler through a table. A
 * handler reads its arguments as typed values and either answers at once or hands the reply to the
 * host, which answers later. The listener registry links the event operations to the delivery
 * script. It has no lock, so its users must stay on one thread.
 */
#include "main/page_calls.hpp"

#include <cstdint>
#include <filesystem>

#include "core/strings.hpp"
#include "core/build_version.hpp"
#include "main/app_context.hpp"
#include "platform/known_folders.hpp"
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
  // Arguments that are not an object are reported like a missing key, so at() below runs only when
  // the member exists.
  if (!args.is_object() || !args.contains(key)) {
    return fail(invalid_args(key, command, cat("command ", command, " missing required key ", key)));
  }
  // get throws when the JSON type does not fit. Catching it here turns a wrong type into an
  // ordinary error answer, so no exception reaches the host from this read.
  try {
    return args.at(key).get<T>();
  } catch (const json::exception& e) {
    return fail(invalid_args(key, command, e.what()));
  }
}

// An empty string means that the profile folder is unknown; path_operation turns it into an error.
std::string home_folder() {
  auto home = platform::profile_dir();
  return home ? home->string() : std::string();
}

Result<json> path_operation(std::string_view op, const json& args, std::string_view command) {
  namespace fs = std::filesystem;
  // Handled ahead of the others because "path" is optional here, while the operations further down
  // cannot work without it.
  if (op == "resolve_directory") {
    auto dir = arg<json>(args, "directory", command);
    if (!dir) return fail(dir.error());
    // The value is compared as JSON, so a number or null is refused with the same message instead
    // of raising a type error.
    if (*dir != "home" && *dir != "Home") return fail(cat("unknown directory ", dir->dump()));
    std::string home = home_folder();
    if (home.empty()) return fail("unknown path");
    // The contains test has to come first: reading a missing key through [] on a const object is
    // undefined in this JSON library.
    auto rest = args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : "";
    return rest.empty() ? json(home) : json((fs::path(home) / rest).string());
  }
  if (op == "join" || op == "resolve") {
    auto parts = arg<std::vector<std::string>>(args, "paths", command);
    if (!parts) return fail(parts.error());
    fs::path out;
    // An absolute part replaces what was gathered before it: on Linux, "a" followed by "/b" gives
    // "/b". An empty list gives an empty path.
    for (const auto& p : *parts) out /= p;
    // A relative result is based on the current working directory, then "." and ".." are folded by
    // text alone, without following links: "a", "..", "b" ends in "b" directly under that
    // directory.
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
    // Drops the dot: "a.tar.gz" gives "gz". A name like ".profile" has no extension, and the empty
    // case must skip substr(1), which would throw on an empty string.
    return json(ext.empty() ? ext : ext.substr(1));
  }
  if (op == "is_absolute") return json(p.is_absolute());
  if (op == "normalize") return json(p.lexically_normal().string());
  return fail(cat("Command ", command, " is not supported"));
}

}  // namespace

std::uint32_t EventListeners::listen(const std::string& event, std::uint32_t handler) {
  // The counter runs across all events and clear() does not reset it, so a late unlisten from a
  // replaced document does not hit a listener of the new one.
  std::uint32_t id = next_id_++;
  by_event_[event].push_back({id, handler});
  return id;
}

void EventListeners::unlisten(const std::string& event, std::uint32_t id) {
  auto it = by_event_.find(event);
  // An unknown event or id is silently ignored, so unlistening twice does no harm.
  if (it == by_event_.end()) return;
  std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
  if (it->second.empty()) by_event_.erase(it);
}

std::vector<EventListeners::Listener> EventListeners::of(std::string_view event) const {
  auto it = by_event_.find(event);
  // Returns a copy, so the caller's list stays valid if listeners are added or removed meanwhile.
  return it == by_event_.end() ? std::vector<Listener>{} : it->second;
}

void EventListeners::clear() { by_event_.clear(); }

std::string delivery_script(const EventListeners& listeners, std::string_view event,
                            std::string_view payload_json) {
  auto targets = listeners.of(event);
  if (targets.empty()) return {};
  json pairs = json::array();
  for (const auto& t : targets) pairs.push_back({t.id, t.handler});
  // The event name is dumped to get quotes and escapes, but payload_json goes in as it stands and
  // must already be valid JSON. Listener 1 with handler 42 on "tick" and payload 5 gives
  // deliver([[1,42]],"tick",5).
  return cat("window.__TARVELIN_NATIVE__.deliver(", pairs.dump(), ",", json(std::string(event)).dump(), ",",
             payload_json, ");");
}

std::string settle_script(std::uint64_t call_id, const Result<CommandAnswer>& answer) {
  // dump() escapes what JSON needs; the result is a valid script expression too.
  const CommandAnswer value = answer ? *answer : CommandAnswer(answer.error());
  // The replace handler swaps invalid UTF-8 for a substitute character. By default dump() would
  // throw on it, and the page's call would stay pending. An error goes out as a JSON string after
  // "false".
  return cat("window.__TARVELIN_NATIVE__.settle(", call_id, ",", answer ? "true" : "false", ",",
             value.dump(-1, ' ', false, CommandAnswer::error_handler_t::replace), ");");
}

namespace {

// One shell operation: the call's pieces and where its answer goes.
struct PluginCall {
  std::string_view command;  // "plugin:<facility>|<op>"
  std::string_view op;
  // The views and references borrow from handle_page_call's arguments, so a handler that answers
  // later must not keep the PluginCall itself.
  const json& args;
  PageHost& host;
  EventListeners& listeners;
};

using PluginHandler = void (*)(const PluginCall& call, CommandReply& reply);

std::string not_supported(std::string_view command) { return cat("Command ", command, " is not supported"); }

void app_version(const PluginCall&, CommandReply& reply) { reply(json(std::string(kLauncherVersion))); }
void app_name(const PluginCall&, CommandReply& reply) { reply(json(std::string(kProductName))); }
void app_identifier(const PluginCall&, CommandReply& reply) { reply(json(std::string(kAppIdentifier))); }
void app_shell_version(const PluginCall& call, CommandReply& reply) { reply(json(call.host.shell_version())); }

void event_listen(const PluginCall& call, CommandReply& reply) {
  auto event = arg<std::string>(call.args, "event", call.command);
  if (!event) return reply(fail(event.error()));
  auto handler = arg<std::uint32_t>(call.args, "handler", call.command);
  if (!handler) return reply(fail(handler.error()));
  // The new id is the answer, and the page has to send it back as "eventId" to unlisten. Nothing
  // is registered unless both arguments were readable.
  reply(json(call.listeners.listen(*event, *handler)));
}

void event_unlisten(const PluginCall& call, CommandReply& reply) {
  auto event = arg<std::string>(call.args, "event", call.command);
  if (!event) return reply(fail(event.error()));
  auto id = arg<std::uint32_t>(call.args, "eventId", call.command);
  if (!id) return reply(fail(id.error()));
  call.listeners.unlisten(*event, *id);
  reply(json(nullptr));
}

void event_emit(const PluginCall& call, CommandReply& reply) {
  auto event = arg<std::string>(call.args, "event", call.command);
  if (!event) return reply(fail(event.error()));
  // Reading "event" has already shown that args is an object, which value() requires. A missing
  // payload is delivered as null. emit_to lands here too, and a target it names is not looked at.
  call.host.deliver_event(*event, call.args.value("payload", json(nullptr)));
  reply(json(nullptr));
}

void window_action(const PluginCall& call, CommandReply& reply) {
  // Both toggle names lead to the one action the host knows.
  auto done = call.host.window_action(call.op == "internal_toggle_maximize" ? "toggle_maximize" : call.op);
  reply(done ? Result<json>(json(nullptr)) : Result<json>(fail(done.error())));
}

// Any other window operation is a question about the window.
void window_query(const PluginCall& call, CommandReply& reply) {
  auto value = call.host.window_query(call.op);
  if (value) return reply(std::move(value));
  // The host's own error text is dropped: a query it cannot answer is reported as an unsupported
  // command.
  reply(fail(not_supported(call.command)));
}

void opener_open_url(const PluginCall& call, CommandReply& reply) {
  auto url = arg<std::string>(call.args, "url", call.command);
  if (!url) return reply(fail(url.error()));
  // The permission list only decided that open_url may be called; the address itself is judged
  // here, before anything is opened.
  if (auto allowed = check_open_url(*url); !allowed) return reply(fail(allowed.error()));
  auto opened = platform::open_with_default_handler(*url);
  reply(opened ? Result<json>(json(nullptr)) : Result<json>(fail(opened.error())));
}

void dialog_open(const PluginCall& call, CommandReply& reply) {
  // The reply is moved to the host because the answer is known only once the user has closed the
  // picker.
  call.host.open_dialog(call.args.value("options", json::object()), std::move(reply));
}

void dialog_message(const PluginCall& call, CommandReply& reply) {
  call.host.message_dialog(call.op, call.args, std::move(reply));
}

void process_exit(const PluginCall& call, CommandReply& reply) {
  int code = 0;
  if (call.args.is_object() && call.args.contains("code")) {
    auto c = arg<int>(call.args, "code", call.command);
    // An unreadable code refuses the exit; only a missing one means 0.
    if (!c) return reply(fail(c.error()));
    code = *c;
  }
  // Answer first: exit_process ends the event loop, and a later answer might not reach the page.
  reply(json(nullptr));
  call.host.exit_process(code);
}

void path_any(const PluginCall& call, CommandReply& reply) { reply(path_operation(call.op, call.args, call.command)); }

// The shell operations by facility and operation; "*" answers every other operation of its
// facility. The permission list (page_acl) decides beforehand who may call which.
struct PluginEntry {
  std::string_view facility;
  std::string_view op;
  PluginHandler handler;
};

constexpr PluginEntry kPluginCalls[] = {
    {"app", "version", app_version},
    {"app", "name", app_name},
    {"app", "identifier", app_identifier},
    {"app", "shell_version", app_shell_version},
    {"event", "listen", event_listen},
    {"event", "unlisten", event_unlisten},
    {"event", "emit", event_emit},
    {"event", "emit_to", event_emit},
    {"window", "show", window_action},
    {"window", "hide", window_action},
    {"window", "minimize", window_action},
    {"window", "maximize", window_action},
    {"window", "unmaximize", window_action},
    {"window", "toggle_maximize", window_action},
    {"window", "internal_toggle_maximize", window_action},
    {"window", "set_focus", window_action},
    {"window", "close", window_action},
    {"window", "start_dragging", window_action},
    {"window", "*", window_query},
    {"opener", "open_url", opener_open_url},
    {"dialog", "open", dialog_open},
    {"dialog", "message", dialog_message},
    {"dialog", "ask", dialog_message},
    {"dialog", "confirm", dialog_message},
    {"process", "exit", process_exit},
    {"path", "*", path_any},
};

PluginHandler find_plugin_handler(std::string_view facility, std::string_view op) {
  PluginHandler any = nullptr;
  for (const auto& entry : kPluginCalls) {
    if (entry.facility != facility) continue;
    if (entry.op == op) return entry.handler;
    // The wildcard is only remembered, so an exact row wins wherever it stands in the table:
    // "window" with "close" gives window_action, while "window" with "title" falls back to
    // window_query. A facility without rows, such as "menu", gives null.
    if (entry.op == "*") any = entry.handler;
  }
  return any;
}

}  // namespace

void handle_page_call(std::string_view command, const json& args, const Caller& caller, PageHost& host,
                      EventListeners& listeners, const CommandRouter& commands, CommandReply reply) {
  if (!command.starts_with("plugin:")) {
    commands(command, args, std::move(reply));
    return;
  }
  // This must precede the split below: a granted key equals a list entry, and each of those
  // contains '|', so the search cannot come up empty.
  if (auto granted = check_operation(command, caller); !granted) {
    reply(fail(granted.error()));
    return;
  }
  const auto bar = command.find('|');
  // 7 is the length of "plugin:". In "plugin:window|close" the bar is at index 13, which leaves
  // six characters, "window", and the operation "close".
  const std::string_view facility = command.substr(7, bar - 7);
  const std::string_view op = command.substr(bar + 1);
  PluginHandler handler = find_plugin_handler(facility, op);
  // A call can be granted and still have no handler here; it is then answered as unsupported, so
  // the page is not left waiting.
  if (handler == nullptr) return reply(fail(not_supported(command)));
  handler(PluginCall{command, op, args, host, listeners}, reply);
}

}  // namespace tarvelin::page
