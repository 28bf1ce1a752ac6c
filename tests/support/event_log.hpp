#pragma once
// A shell port for tests that records every event the launcher sends, in the order sent, as
// the event's name and its payload text (member order as written). Window requests and the
// setup hook's window steps are recorded by name ("show", "minimize", "maximize", "tray",
// "close handler") in one ordered list that a test may add its own steps to (`note`); the
// tray is refused with `tray_refusal`. Work posted to the event-loop thread runs at once.
// Safe to use from any thread.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "main/shell_port.hpp"

namespace tarvelin::test {

class EventLog : public ShellPort {
 public:
  struct Event {
    std::string name;
    std::string payload;  // one JSON text
  };

  void emit(std::string_view event, const nlohmann::json& payload) override { record(event, payload.dump()); }
  void emit_text(std::string_view event, std::string_view json_text) override {
    record(event, std::string(json_text));
  }
  void show_main_window() override { note("show"); }
  void minimize_main_window() override { note("minimize"); }
  void maximize_main_window() override { note("maximize"); }
  void post_to_ui(std::function<void()> work) override { work(); }
  Status build_tray_icon() override {
    note("tray");
    return fail(tray_refusal);
  }
  void attach_close_handler() override { note("close handler"); }

  // Adds a step of the test's own to the list of calls.
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  // The window requests and noted steps, in the order made.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(std::string_view call) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), call));
  }

  std::vector<Event> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payload texts of one event, in the order sent.
  std::vector<std::string> texts(std::string_view name) {
    std::vector<std::string> out;
    for (auto& e : all())
      if (e.name == name) out.push_back(std::move(e.payload));
    return out;
  }
  // The same payloads read as JSON.
  std::vector<nlohmann::json> payloads(std::string_view name) {
    std::vector<nlohmann::json> out;
    for (const auto& text : texts(name)) out.push_back(nlohmann::json::parse(text));
    return out;
  }
  // Forgets the events and the calls.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    calls_.clear();
  }

  std::string tray_refusal = "нет трея";

 private:
  void record(std::string_view name, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload)});
  }

  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
};

}  // namespace tarvelin::test
