/*
 * Kills a process and its descendants, working from one process snapshot. The tree is collected
 * parents first, checked for the launcher's own id, then walked backwards with a bounded wait
 * after each kill.
 */
#include "platform/process_tree.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "platform/process_control.hpp"

namespace tarvelin::platform {
namespace {

constexpr std::string_view kTarget = "Tarvelin";
constexpr int kGoneTimeoutMs = 1000;

}  // namespace

std::vector<std::uint32_t> collect_process_tree(std::uint32_t root, const std::vector<ProcessInfo>& snapshot) {
  std::vector<std::uint32_t> tree{root};
  // Keeps a repeated id or a loop of parents from growing the list without end.
  std::unordered_set<std::uint32_t> seen{root};
  // The list doubles as the work queue, hence the index: push_back may move the elements. With
  // root 10, 11 under 10 and 12 under 11, it becomes 10, 11, 12.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::uint32_t parent = tree[i];
    for (const auto& p : snapshot) {
      if (p.parent_pid == parent && seen.insert(p.pid).second) tree.push_back(p.pid);
    }
  }
  return tree;
}

void kill_process_tree(std::uint32_t pid) {
  log::info(kTarget, cat("[KILL_PROCESS] Завершение дерева процессов PID ", pid));
  const auto self = current_process_id();
  if (pid == 0 || pid == self) {
    log::warn(kTarget, cat("[KILL_PROCESS] Отказ: PID ", pid, " не может быть завершён"));
    return;
  }
  const auto snapshot = list_processes();
  const auto tree = collect_process_tree(pid, snapshot);
  // An id that names one of the launcher's own ancestors would take the launcher down with it.
  if (std::find(tree.begin(), tree.end(), self) != tree.end()) {
    log::warn(kTarget, cat("[KILL_PROCESS] Отказ: дерево PID ", pid, " содержит сам лаунчер"));
    return;
  }
  std::unordered_map<std::uint32_t, std::uint64_t> start_times;
  for (const auto& p : snapshot) start_times.emplace(p.pid, p.start_time);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    auto found = start_times.find(*it);
    // A root absent from the snapshot has no start time to identify it by, so it is passed over.
    if (found == start_times.end()) continue;
    if (!kill_process({*it, found->second})) {
      log::warn(kTarget, cat("[KILL_PROCESS] Не удалось завершить PID ", *it));
      continue;
    }
    // The answer is ignored: after a timeout the walk still goes on to the parent.
    wait_process_gone(*it, kGoneTimeoutMs);
  }
}

}  // namespace tarvelin::platform
