#pragma once
// Ending a process together with every process it started. Built on the process table and
// `kill_process`; logs its refusals and failures under the shell's target "Tarvelin".
#include <cstdint>
#include <vector>

#include "platform/processes.hpp"

namespace tarvelin::platform {

// The tree of `root` breadth-first by parent id: root first, then each entry's children in
// snapshot order. The root need not be in the snapshot for its children to be found.
std::vector<std::uint32_t> collect_process_tree(std::uint32_t root, const std::vector<ProcessInfo>& snapshot);

// Ends `pid` and its descendants: the last found first, `pid` itself last. Only processes
// present in one snapshot are signalled, and only while their id still names the process that
// was seen. Refuses pid 0, the launcher itself and any tree that holds the launcher. Blocks
// until every kill has been sent and its process has ended (at most a second each).
void kill_process_tree(std::uint32_t pid);

}  // namespace tarvelin::platform
