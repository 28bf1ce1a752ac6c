/*
 * Forwards events and window requests to one process-wide sink, with text events quoted as JSON
 * and then sent through the JSON path.
 */
#include "core/event_sink.hpp"

#include <atomic>

#include "core/json.hpp"

namespace tarvelin {
namespace {

// Reach the slot only through the atomic load and store below; plain access would race with a
// concurrent install.
std::shared_ptr<EventSink>& slot() {
  static std::shared_ptr<EventSink> sink;
  return sink;
}

}  // namespace

void set_event_sink(std::shared_ptr<EventSink> sink) { std::atomic_store(&slot(), std::move(sink)); }
std::shared_ptr<EventSink> event_sink() { return std::atomic_load(&slot()); }

void emit_json_event(std::string_view event, std::string json_text) {
  // The local copy keeps the sink alive through the call, even if another thread replaces it
  // meanwhile.
  if (auto sink = event_sink()) sink->emit_text(event, json_text);
}

void emit_text_event(std::string_view event, std::string_view text) {
  std::string payload;
  json::append_quoted(payload, text);
  emit_json_event(event, std::move(payload));
}

void show_main_window() {
  if (auto sink = event_sink()) sink->show_main_window();
}

void minimize_main_window() {
  if (auto sink = event_sink()) sink->minimize_main_window();
}

}  // namespace tarvelin
