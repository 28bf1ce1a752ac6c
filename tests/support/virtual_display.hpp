#pragma once
// A virtual X display (Xvfb) for tests that open real windows, and lookup of helper tools.
#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace tarvelin::test {

// The program's full path from PATH, or "" when it is not installed.
std::string find_program(const std::string& program);

class VirtualDisplay {
 public:
  // Starts Xvfb on a display number it picks itself; `error()` says why when that failed.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":<n>"
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::string display_;
  std::string error_;
  std::string folder_;
};

}  // namespace tarvelin::test
