#include "support/page_host_routing.hpp"

#include "core/strings.hpp"
#include "main/app_context.hpp"
#include "main/assets.hpp"
#include "main/page_calls.hpp"
#include "main/page_policy.hpp"

namespace tarvelin::test {
namespace {

using nlohmann::json;

// The window behind the page, as far as a test can tell: actions are counted, queries answer
// the window's configured state, dialogs are cancelled.
class StandInWindow : public page::PageHost {
 public:
  StandInWindow(std::function<void(std::string, std::string)> broadcast, std::shared_ptr<WindowRecord> record)
      : broadcast_(std::move(broadcast)), record_(std::move(record)) {}

  // An action without a branch of its own still succeeds and only raises other_actions. "show"
  // clears minimized but leaves maximized alone, so maximize, minimize, show ends with maximized
  // still true.
  Status window_action(std::string_view action) override {
    if (action == "show") {
      ++record_->show;
      record_->minimized = false;
    } else if (action == "minimize") {
      ++record_->minimize;
      record_->minimized = true;
    } else if (action == "maximize") {
      record_->maximized = true;
    } else if (action == "unmaximize") {
      record_->maximized = false;
    } else {
      ++record_->other_actions;
    }
    return {};
  }
  Result<json> window_query(std::string_view query) override {
    // A default-made config, so title and sizes are fixed values that no window action changes.
    WindowConfig config;
    if (query == "is_maximized") return json(record_->maximized);
    if (query == "is_minimized") return json(record_->minimized);
    // Both follow from minimized alone: before the first "show" they already answer true, although
    // the show count is 0.
    if (query == "is_visible" || query == "is_focused") return json(!record_->minimized);
    if (query == "title") return json(config.title);
    if (query == "inner_size" || query == "outer_size") return json{{"width", config.width}, {"height", config.height}};
    if (query == "scale_factor") return json(1.0);
    return fail(cat("window query ", query, " is not available"));
  }
  void deliver_event(std::string_view event, const json& payload) override {
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw here.
    broadcast_(std::string(event), payload.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  void open_dialog(const json& options, CommandReply reply) override { reply(answer_dialog("open", options, json(nullptr))); }
  void message_dialog(std::string_view kind, const json& args, CommandReply reply) override {
    reply(answer_dialog(kind, args, kind == "message" ? json(nullptr) : json(false)));
  }
  void exit_process(int code) override { record_->exit_code = code; }
  std::string shell_version() override { return "page-host"; }

 private:
  // Records the dialog before looking for an answer, so cancelled dialogs are listed too. The
  // caller picks the cancel value: null for pickers and "message", false for the yes-or-no kinds.
  json answer_dialog(std::string_view kind, const json& options, json cancelled) {
    record_->dialogs.push_back({{"kind", kind}, {"options", options}});
    if (record_->dialog_answers.empty()) return cancelled;
    json answer = std::move(record_->dialog_answers.front());
    record_->dialog_answers.pop_front();
    return answer;
  }

  std::function<void(std::string, std::string)> broadcast_;
  std::shared_ptr<WindowRecord> record_;
};

class ShellRouting : public PageRouting {
 public:
  ShellRouting(std::function<void(std::string, std::string)> broadcast, std::shared_ptr<WindowRecord> record)
      : window_(std::move(broadcast), std::move(record)) {}

  void handle(std::string_view command, const json& args, CommandReply reply) override {
    // The host has already turned away every document of another origin.
    const page::Caller caller{"main", true};
    // One router serves all documents, which works because the lambda captures nothing.
    static const page::CommandRouter commands = [](std::string_view name, const json& a, CommandReply r) {
      dispatch_command(name, a, std::move(r));
    };
    page::handle_page_call(command, args, caller, window_, listeners_, commands, std::move(reply));
  }

  // The payload is pasted in as it stands and so must already be JSON text; the event name is
  // dumped to get its quotes and escapes. One listener with id 3 and handler 7 gives
  // "targets":[[3,7]].
  std::string event_message(std::string_view event, std::string_view payload_json) override {
    auto targets = listeners_.of(event);
    if (targets.empty()) return {};
    json pairs = json::array();
    for (const auto& t : targets) pairs.push_back({t.id, t.handler});
    return cat(R"({"targets":)", pairs.dump(), R"(,"event":)", json(std::string(event)).dump(), R"(,"payload":)",
               payload_json, "}");
  }

 private:
  StandInWindow window_;
  page::EventListeners listeners_;
};

std::string insert_bridge(std::string html) {
  // Only a plain lower-case tag matches. It is 6 characters long, so a tag found at 20 puts the
  // script at 26; without one the script goes to the very start.
  auto head = html.find("<head>");
  html.insert(head == std::string::npos ? 0 : head + 6, kBridgeScriptTag);
  return html;
}

}  // namespace

std::unique_ptr<PageRouting> make_page_routing(std::function<void(std::string, std::string)> broadcast,
                                               std::shared_ptr<WindowRecord> window) {
  return std::make_unique<ShellRouting>(std::move(broadcast), std::move(window));
}

Result<PageAnswer> serve_page(std::string_view request_path) {
  static const std::string policy = page::release_policy(page::default_policy_hosts());
  auto answer = assets::serve_asset(assets::embedded_assets(), request_path, policy);
  if (!answer) return fail(answer.error());
  PageAnswer out{std::move(answer->content_type), std::move(answer->body), std::move(answer->content_security_policy)};
  // The asset's key decides, not the request path: "/" has no extension but is answered with an
  // HTML document.
  if (answer->key.ends_with(".html")) out.body = insert_bridge(std::move(out.body));
  return out;
}

}  // namespace tarvelin::test
