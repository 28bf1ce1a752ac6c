#pragma once
// How the page host decides the page's calls and serves its files: the same routing and
// serving the window shell uses, behind two small seams.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/dispatcher.hpp"
#include "main/shell_port.hpp"

namespace tarvelin::test {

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

std::unique_ptr<PageRouting> make_page_routing(ShellPort& window);

struct PageAnswer {
  std::string content_type;
  std::string body;
  std::string content_security_policy;
};

// Answers a request path of the page origin; every HTML answer carries the bridge script as
// its first script.
Result<PageAnswer> serve_page(const std::filesystem::path& asset_folder, std::string_view request_path);

inline constexpr std::string_view kBridgeScriptTag = "<script src=\"/__host/bridge.js\"></script>";

}  // namespace tarvelin::test
