#pragma once
// Where the launcher's events and window requests go.
//
// Producers in any layer send events through the free functions below; the composition root
// installs the sink (the window shell, or a test's recorder). Any thread may call; the sink
// posts the delivery itself. Delivery is best effort: a lost event is neither reported to the
// producer nor retried, so the functions return nothing. Without a sink they do nothing.
#include <memory>
#include <string>
#include <string_view>

namespace tarvelin {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the named event with its payload already written as one JSON text, so member
  // order and number forms reach the page as written.
  virtual void emit_text(std::string_view event, std::string_view json_text) = 0;
  // Unminimises, shows and focuses the main window and has the page re-lay itself out.
  virtual void show_main_window() = 0;
  virtual void minimize_main_window() = 0;
};

// Installs the sink (nullptr removes it).
void set_event_sink(std::shared_ptr<EventSink> sink);
std::shared_ptr<EventSink> event_sink();

// Sends the named event with a payload already written as one JSON text.
void emit_json_event(std::string_view event, std::string json_text);
// Sends the named event with `text` as its payload, serialised as one JSON string
// ("launch-error", "update-required", "hwid-banned").
void emit_text_event(std::string_view event, std::string_view text);

void show_main_window();
void minimize_main_window();

}  // namespace tarvelin
