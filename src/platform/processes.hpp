#pragma once
// A snapshot of the system's process table.
//
// A process that has ended but not yet been reaped by its parent (a zombie) counts as ended:
// it is left out of the list and is not alive. Processes that vanish while the table is read
// are skipped; processes of other users whose command line cannot be read are listed with
// what could be read. Any thread may call these; nothing is cached between calls.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;          // 0 when the process has no parent in view
  std::string name;                      // file name of the executable (its short name if hidden)
  std::vector<std::string> cmdline;      // the program and its arguments, as started
  std::uint64_t start_time = 0;          // clock ticks after boot; with the pid it names one
                                         // process for good, even after the pid is reused
};

// The launcher's own process id.
std::uint32_t current_process_id();

// Every live process, sorted by pid.
std::vector<ProcessInfo> list_processes();
// The same, with the command line read only for processes whose `name` `wants_cmdline`
// accepts (the others list none): reading another process's command line is the dearest part
// of the table, and a search by program name needs few of them.
std::vector<ProcessInfo> list_processes(const std::function<bool(std::string_view name)>& wants_cmdline);

// Whether `pid` names a process that has not ended. Pid 0 is never alive.
bool process_alive(std::uint32_t pid);

// The start time of a process that has not ended, nothing otherwise.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

}  // namespace tarvelin::platform
