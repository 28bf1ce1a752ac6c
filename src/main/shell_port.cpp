/*
 * Holds the current port in one shared slot, read and replaced atomically so that threads can
 * fetch it during a swap.
 */
#include "main/shell_port.hpp"

#include <atomic>

namespace tarvelin {
namespace {
std::shared_ptr<ShellPort>& slot() {
  static std::shared_ptr<ShellPort> port;
  return port;
}
}  // namespace

void ShellPort::emit_text(std::string_view event, std::string_view json_text) {
  // With exceptions turned off, malformed text gives a discarded value and the event is dropped.
  auto payload = nlohmann::json::parse(json_text, nullptr, false);
  if (!payload.is_discarded()) emit(event, payload);
}

void set_shell_port(std::shared_ptr<ShellPort> port) {
  // The sink gets its copy first, because the next line moves the pointer away.
  set_event_sink(port);
  std::atomic_store(&slot(), std::move(port));
}
std::shared_ptr<ShellPort> shell_port() { return std::atomic_load(&slot()); }

}  // namespace tarvelin
