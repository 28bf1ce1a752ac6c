#pragma once
// The test-only page host: serves the page over loopback HTTP and carries the page's calls
// over fetch (POST /__host/invoke) and the launcher's events over server-sent events
// (GET /__host/events), into the same dispatcher and call routing the window shell uses.
// A small script (/__host/bridge.js), placed first in every served document, gives the page
// the same bridge object the shell's user script gives. Never part of the product.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarvelin::test {

struct PageHostOptions {
  // Where the bridge script lives (read once at start).
  std::filesystem::path bridge_script;
  // Serve the page from this folder instead of the built-in asset table.
  std::filesystem::path asset_folder;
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

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvelin::test
