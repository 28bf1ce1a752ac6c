#pragma once
// Routing of the page's calls: "plugin:…" shell operations through the permission list to the
// window behind the page, every other name to `dispatch_command`.
//
// GTK-free, so the GTK shell and the test page host route calls the same way. Everything here
// runs on the event-loop thread: the host calls `handle_page_call` there and answers there.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "main/dispatcher.hpp"
#include "main/page_acl.hpp"

namespace tarvelin::page {

// The listeners the page registered with "plugin:event|listen": event name to
// (listener id, page callback handle). Cleared when the page document is replaced.
class EventListeners {
 public:
  struct Listener {
    std::uint32_t id;
    std::uint32_t handler;
  };
  std::uint32_t listen(const std::string& event, std::uint32_t handler);
  void unlisten(const std::string& event, std::uint32_t id);
  std::vector<Listener> of(std::string_view event) const;
  void clear();

 private:
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
};

// The script that calls each listener of `event` with {event, id, payload}: the bridge's
// `__TARVELIN_NATIVE__.deliver([[id, handler], …], event, payload)`. Empty when nobody listens.
std::string delivery_script(const EventListeners& listeners, std::string_view event,
                            std::string_view payload_json);

// The script that settles the page's pending call `call_id`.
std::string settle_script(std::uint64_t call_id, const Result<CommandAnswer>& answer);

// What the window behind the page offers to the shell operations.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // "show", "hide", "minimize", "maximize", "unmaximize", "toggle_maximize", "set_focus",
  // "close", "start_dragging"; an error text when the window cannot do it.
  virtual Status window_action(std::string_view action) = 0;
  // "is_maximized", "is_minimized", "is_visible", "is_focused", "title", "inner_size", …
  virtual Result<nlohmann::json> window_query(std::string_view query) = 0;
  // Hands `payload` to the page's listeners of `event`.
  virtual void deliver_event(std::string_view event, const nlohmann::json& payload) = 0;
  // The native file or folder picker; answers the chosen path (a list with "multiple"), or null.
  virtual void open_dialog(const nlohmann::json& options, CommandReply reply) = 0;
  // "message", "ask" or "confirm"; answers true/false for ask and confirm, null for message.
  virtual void message_dialog(std::string_view kind, const nlohmann::json& args, CommandReply reply) = 0;
  // Ends the event loop with this exit code.
  virtual void exit_process(int code) = 0;
  // The version of the window shell itself (the web view engine).
  virtual std::string shell_version() = 0;
};

// Where the launcher's own commands go: `dispatch_command` in the product.
using CommandRouter = std::function<void(std::string_view, const nlohmann::json&, CommandReply)>;

// Decides and runs one call from the page and answers through `reply` exactly once.
void handle_page_call(std::string_view command, const nlohmann::json& args, const Caller& caller,
                      PageHost& host, EventListeners& listeners, const CommandRouter& commands,
                      CommandReply reply);

}  // namespace tarvelin::page
