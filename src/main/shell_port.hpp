#pragma once
// What the launcher asks of the window shell. The GTK shell installs the real port when it
// starts; tests and the test page host install their own. Every call may come from any thread:
// the shell posts the work to its event-loop thread.
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "core/result.hpp"

namespace tarvelin {

// The window shell is the launcher's event sink too: installing a port installs it as the sink.
class ShellPort : public EventSink {
 public:
  // Sends the named event with its JSON payload to the page.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Sends the named event with its payload already written as one JSON text, so member
  // order and number forms reach the page as written. The default parses the text and hands
  // it to `emit` (member order then follows the JSON library); a port that delivers text
  // should override it.
  void emit_text(std::string_view event, std::string_view json_text) override;
  virtual void maximize_main_window() = 0;
  // Runs `work` on the event-loop thread.
  virtual void post_to_ui(std::function<void()> work) = 0;
  // The setup hook's window steps, called on the event-loop thread. A port without a tray
  // answers the reason; one without a close handler of its own does nothing.
  virtual Status build_tray_icon() { return fail("нет трея"); }
  virtual void attach_close_handler() {}
};

// Installs the port, and with it the event sink (nullptr removes both).
void set_shell_port(std::shared_ptr<ShellPort> port);
std::shared_ptr<ShellPort> shell_port();

}  // namespace tarvelin
