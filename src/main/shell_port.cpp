#include "main/shell_port.hpp"

#include <atomic>

namespace tarvelin {
namespace {
std::shared_ptr<ShellPort>& slot() {
  static std::shared_ptr<ShellPort> port;
  return port;
}
}  // namespace

void set_shell_port(std::shared_ptr<ShellPort> port) { std::atomic_store(&slot(), std::move(port)); }
std::shared_ptr<ShellPort> shell_port() { return std::atomic_load(&slot()); }

}  // namespace tarvelin
