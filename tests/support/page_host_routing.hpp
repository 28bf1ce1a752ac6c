#pragma once
// How the page host decides the page's calls and serves its files: the window shell's own
// routing (permission list, shell operations, dispatcher) and its asset table and policy.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "main/dispatcher.hpp"

namespace tarvelin::test {

// What the page asked of the window, as the host's stand-in window saw it.
struct WindowRecord {
  int show = 0, minimize = 0, other_actions = 0;
  bool minimized = false, maximized = false;
  std::optional<int> exit_code;
  // Answers queued for the next native dialogs (pickers and message boxes), first in first
  // out; with none queued a dialog is cancelled. Every dialog asked is kept as
  // {"kind": "open"|"message"|"ask"|"confirm", "options": the call's options}.
  std::deque<nlohmann::json> dialog_answers;
  nlohmann::json dialogs = nlohmann::json::array();
};

// The calls and listeners of one loaded document. Used on the host's event-loop thread only.
class PageRouting {
 public:
  virtual ~PageRouting() = default;
  // Decides one call ("plugin:…" through the permission list, the rest to the dispatcher)
  // and answers through `reply` exactly once.
  virtual void handle(std::string_view command, const nlohmann::json& args, CommandReply reply) = 0;
  // The event-stream message that hands the event to this document's listeners:
  // {"targets":[[id,handler],…],"event":…,"payload":…}; empty when nobody listens.
  virtual std::string event_message(std::string_view event, std::string_view payload_json) = 0;
};

// `broadcast` hands an event the page itself emits to every document; `window` is shared
// by all documents of the host.
std::unique_ptr<PageRouting> make_page_routing(std::function<void(std::string, std::string)> broadcast,
                                               std::shared_ptr<WindowRecord> window);

struct PageAnswer {
  std::string content_type;
  std::string body;
  std::string content_security_policy;
};

// Answers a request path of the page origin from the embedded asset table, with the shipped
// policy; every HTML answer carries the bridge script as its first script.
Result<PageAnswer> serve_page(std::string_view request_path);

inline constexpr std::string_view kBridgeScriptTag = "<script src=\"/__host/bridge.js\"></script>";

}  // namespace tarvelin::test
