#include "main/last_error.hpp"

#include <cstdio>

namespace tarvelin {

RwSlot<std::string> LAST_ERROR;

void set_last_error(std::string message) noexcept {
  try {
    std::string line = "[ERROR] ";
    line.append(message);
    line.push_back('\n');
    // One write, so the line is not torn by other threads' output; no stderr is fine too.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
  }
  try {
    LAST_ERROR.store(std::move(message));
  } catch (...) {
  }
}

std::string last_error() { return LAST_ERROR.read().value_or(std::string()); }

}  // namespace tarvelin
