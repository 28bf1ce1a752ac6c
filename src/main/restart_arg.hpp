#pragma once
// The restart argument a self-update passes to the new launcher: "--updated-from=<pid>", the
// process id of the launcher being replaced, which start-up waits for.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvelin {

inline constexpr std::string_view kUpdatedFromPrefix = "--updated-from=";

// An unsigned 32-bit decimal number with at most one leading "+" and nothing else around it.
std::optional<std::uint32_t> parse_restart_pid(std::string_view value);

// The first argument that begins with the prefix and whose remainder reads as a process id;
// unreadable ones are passed over. `args` are the arguments after the program name.
std::optional<std::uint32_t> find_restart_pid(std::span<const std::string_view> args);
std::optional<std::uint32_t> find_restart_pid(int argc, char** argv);

}  // namespace tarvelin
