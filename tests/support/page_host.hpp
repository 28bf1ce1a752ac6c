#pragma once
// The test-only page host: serves the page (the embedded asset table) over loopback HTTP and carries the page's calls
// over fetch (POST /__host/invoke) and the launcher's events over server-sent events
// (GET /__host/events), into the same dispatcher and call routing the window shell uses.
// A small script (/__host/bridge.js), placed first in every served document, gives the page
// the same bridge object the shell's user script gives. Never part of the product.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvelin::test {

struct PageHostOptions {
  // Where the bridge script lives (read once at start).
  std::filesystem::path bridge_script;
};

class PageHost {
 public:
  explicit PageHost(PageHostOptions options);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Binds 127.0.0.1 on a free port, installs itself as the shell port and serves on its own
  // threads. Answers the origin ("http://127.0.0.1:PORT"), or an empty text on failure.
  std::string start();
  // Stops serving and removes itself as the shell port.
  void stop();

  std::string origin() const;
  // How often the launcher asked to show or minimise the window.
  int shown() const;
  int minimized() const;
  // What the page asked of the window: {"show":N,"minimize":N,"exit_code":…}.
  std::string window_record() const;
  // The addresses the page had the link opener open (recorded, never opened for real).
  std::vector<std::string> opened() const;
  // Queues `answer_json` (any JSON value) as the answer of the next native dialog the page
  // opens; false when it is no JSON. `dialogs()`: every dialog asked so far, a JSON list of
  // {"kind","options"} in order.
  bool queue_dialog_answer(const std::string& answer_json);
  std::string dialogs() const;

  // Fault control of the page's calls, by command name, until cleared: the answer is worked
  // out as usual but sent `delay` later; or the call is refused with `error` and never runs.
  void delay_answer(const std::string& command, std::chrono::milliseconds delay);
  void refuse(const std::string& command, std::string error);
  // Answers COMMAND's calls with this JSON value instead of running them (for answers the
  // back end never gives, such as one lacking a member); throws on text that is no JSON.
  void answer_with(const std::string& command, const std::string& answer_json);
  void clear_faults(const std::string& command);
  // Waits until the back end has finished every call it took, including calls of pages that
  // went away meanwhile; false when `limit` passed first.
  bool wait_until_idle(std::chrono::milliseconds limit);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvelin::test
