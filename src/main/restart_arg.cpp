/*
 * Scans the arguments for the restart prefix and parses what follows it strictly, without
 * exceptions. The views point into argv, so no argument text is copied.
 */
#include "main/restart_arg.hpp"

#include <vector>

namespace tarvelin {

std::optional<std::uint32_t> parse_restart_pid(std::string_view value) {
  // Only one sign is removed: "+42" gives 42, "++42" fails at the second plus, and "+" alone is
  // empty.
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps the 64-bit value from overflowing on long input; 4294967296
    // is refused at its last digit.
    if (number > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

std::optional<std::uint32_t> find_restart_pid(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (!arg.starts_with(kUpdatedFromPrefix)) continue;
    if (auto pid = parse_restart_pid(arg.substr(kUpdatedFromPrefix.size()))) return pid;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> find_restart_pid(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i]) args.emplace_back(argv[i]);
  }
  return find_restart_pid(args);
}

}  // namespace tarvelin
