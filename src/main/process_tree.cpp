#include "main/process_tree.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "main/game_pid.hpp"
#include "platform/process_control.hpp"

namespace tarvelin {
namespace {

constexpr std::string_view kTarget = "Tarvelin";
constexpr int kGoneTimeoutMs = 1000;

std::optional<ProcessSnapshotEntry> read_stat(std::uint32_t pid) {
  std::ifstream in(cat("/proc/", pid, "/stat"), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  ProcessSnapshotEntry entry;
  entry.pid = pid;
  if (!(fields >> state >> entry.parent_pid)) return std::nullopt;
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string skip;
  for (int index = 5; index < 22; ++index) {
    if (!(fields >> skip)) return std::nullopt;
  }
  if (!(fields >> entry.start_time)) return std::nullopt;
  return entry;
}

}  // namespace

std::vector<ProcessSnapshotEntry> take_process_snapshot() {
  std::vector<ProcessSnapshotEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    auto pid = static_cast<std::uint32_t>(std::stoul(std::string(name)));
    if (auto entry = read_stat(pid)) out.push_back(*entry);
  }
  ::closedir(dir);
  return out;
}

std::vector<std::uint32_t> collect_process_tree(std::uint32_t root, const std::vector<ProcessSnapshotEntry>& snapshot) {
  std::vector<std::uint32_t> tree{root};
  std::unordered_set<std::uint32_t> seen{root};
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
  const auto self = static_cast<std::uint32_t>(::getpid());
  if (pid == 0 || pid == self) {
    log::warn(kTarget, cat("[KILL_PROCESS] Отказ: PID ", pid, " не может быть завершён"));
    return;
  }
  const auto snapshot = take_process_snapshot();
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
    if (found == start_times.end()) continue;
    if (!platform::kill_process({*it, found->second})) {
      log::warn(kTarget, cat("[KILL_PROCESS] Не удалось завершить PID ", *it));
      continue;
    }
    platform::wait_process_gone(*it, kGoneTimeoutMs);
  }
}

void kill_game_process_tree() {
  if (std::uint32_t pid = GAME_PID.exchange(0); pid != 0) kill_process_tree(pid);
}

}  // namespace tarvelin
