#pragma once
// Opening an address or a folder with the system's default handler.
//
// Any thread may call. The handler is started without a shell, with the target as its one
// argument, and reaped in the background; the call does not wait for it to finish.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tarvelin::platform {

// Starts the default handler (xdg-open) for `target`. Fails when it cannot be started, or
// when the target is empty or begins with "-" (it would read as an option).
Status open_with_default_handler(std::string_view target);

// Test seam: while alive, targets are recorded (and answered with `answer`) instead of opened.
class ScopedOpenerRecorder {
 public:
  explicit ScopedOpenerRecorder(Status answer = {});
  ~ScopedOpenerRecorder();
  ScopedOpenerRecorder(const ScopedOpenerRecorder&) = delete;
  ScopedOpenerRecorder& operator=(const ScopedOpenerRecorder&) = delete;
  std::vector<std::string> calls() const;
};

}  // namespace tarvelin::platform
