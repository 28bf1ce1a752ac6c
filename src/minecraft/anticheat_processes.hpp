#pragma once
// Forbidden programs among the running processes: cheat clients, injectors, debuggers and
// memory editors, by name.
//
// Each process is known by two names: the file name of its executable and the last part
// (after the last "/" or "\") of its first argument, both read lossily and lower-cased. The
// second finds a Windows program started through Wine, whose executable is Wine's own.
// Pure functions of the table and the live settings; any thread may call them.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace tarvelin::minecraft {

// Built-in patterns, in the order they are tried.
inline constexpr std::array<std::string_view, 16> FORBIDDEN_PROCESSES{
    "cheatengine", "cheat engine", "processhacker", "process hacker", "x64dbg",   "x32dbg",
    "extremeinjector", "injector", "vape",         "wurst",          "aristois", "liquidbounce",
    "meteor",      "killaura",     "jnativehook",  "injex"};

// The first process of `table`, in its order, that a pattern names: the built-in ones except
// those the live settings' `ignored_processes` lists, then the live `extra_processes`. Answers
// the lower-cased name that matched.
std::optional<std::string> find_forbidden_process(const std::vector<platform::ProcessInfo>& table);

// The same over a fresh snapshot of the system's process table.
std::optional<std::string> find_forbidden_process();

}  // namespace tarvelin::minecraft
