/*
 * Checks how a process tree is collected from a snapshot and then ended. The collecting is tested
 * on made-up entries, where the order can be stated exactly; the ending runs on a real tree of
 * seven processes that a helper program starts and records in a file. kill_process_tree returns
 * nothing these tests look at, so they judge it by the captured log lines and by which processes
 * are left. kill_game_process_tree takes its root from the shared GAME_PID and resets it.
 */
#include "platform/process_tree.hpp"

#include "main/process_tree.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/log.hpp"
#include "core/strings.hpp"
#include "minecraft/game_process.hpp"
#include "platform/process_control.hpp"
#include "platform/processes.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"
#include "support/temp_home.hpp"

namespace tarvelin {
namespace {

using Snapshot = std::vector<platform::ProcessInfo>;

// Only the two ids are set, since the expected trees below follow from the parent links alone.
platform::ProcessInfo entry(std::uint32_t pid, std::uint32_t parent) {
  platform::ProcessInfo p;
  p.pid = pid;
  p.parent_pid = parent;
  return p;
}

TEST(CollectProcessTree, BreadthFirstByParentInSnapshotOrder) {
  struct Case {
    const char* what;
    std::uint32_t root;
    Snapshot snapshot;
    std::vector<std::uint32_t> tree;
  };
  // Children are appended level by level in snapshot order. In "breadth before depth", 1000 brings
  // 1001 and 1002, then 1001 brings 1003 and 1002 brings 1004, although 1003 stands before 1002 in
  // the snapshot. The root is listed even when the snapshot lacks it. In the loop, 51 leads back
  // to 50, which is already listed, so the walk stops.
  const Case cases[] = {
      {"chain", 100, {entry(100, 1), entry(200, 100), entry(300, 200)}, {100, 200, 300}},
      {"empty snapshot", 42, {}, {42}},
      {"root gone, children found", 100, {entry(300, 200), entry(200, 100), entry(7, 1)}, {100, 200, 300}},
      {"children in snapshot order, not by id", 10, {entry(30, 10), entry(20, 10), entry(25, 20), entry(40, 30)}, {10, 30, 20, 40, 25}},
      {"breadth before depth", 1000, {entry(1001, 1000), entry(1003, 1001), entry(1002, 1000), entry(1004, 1002)}, {1000, 1001, 1002, 1003, 1004}},
      {"unrelated processes left out", 5, {entry(6, 5), entry(8, 7), entry(9, 8)}, {5, 6}},
      {"a loop of parents ends", 50, {entry(51, 50), entry(50, 51)}, {50, 51}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::collect_process_tree(c.root, c.snapshot), c.tree) << c.what;
}

// A real tree of test children: a root, two children, four grandchildren.
struct RealTree {
  // Stays empty when the spawn fails, so a test must assert it before using it.
  std::optional<platform::ChildProcess> root;
  std::map<std::uint32_t, std::pair<std::uint32_t, int>> members;  // pid -> parent, depth

  explicit RealTree(const std::filesystem::path& pidfile) {
    auto child = platform::spawn_process(
        {.program = test::test_bin_dir() / "process_tree_spawner", .args = {pidfile.string(), "2", "2"}});
    // The ASSERT macros return from the function and cannot be used in a constructor, hence an
    // EXPECT followed by an explicit return.
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    root.emplace(std::move(*child));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The helper fills the file while this loop runs, so the file is read again from its start
    // every 10 ms until 1 + 2 + 2 * 2 = 7 members are there, or for ten seconds at most.
    while (members.size() < 7 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      members.clear();
      std::ifstream in(pidfile);
      std::uint32_t pid, parent;
      int depth;
      while (in >> pid >> parent >> depth) members[pid] = {parent, depth};
    }
    EXPECT_EQ(members.size(), 7u);
  }
  ~RealTree() {
    // This also runs when an ASSERT leaves the test early, so a failure does not leave the tree
    // behind. Only the root is this process's own child, and therefore it alone can be waited for
    // here.
    for (const auto& [pid, info] : members) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (root) (void)root->wait();
  }
};

TEST(KillProcessTree, EndsARealTreeLeavesFirstAndTheRootLast) {
  test::TempHome home;
  RealTree tree(home.root() / "pids");
  ASSERT_TRUE(tree.root);
  ASSERT_EQ(tree.members.size(), 7u);
  const std::uint32_t root = tree.root->pid();

  auto found = platform::collect_process_tree(root, platform::list_processes());
  // Seven different ids, each then looked up among the seven recorded members, make the two sets
  // equal; neither check alone would show that.
  ASSERT_EQ(std::set<std::uint32_t>(found.begin(), found.end()).size(), 7u);
  EXPECT_EQ(found.front(), root);
  for (std::size_t i = 0; i < found.size(); ++i) {
    ASSERT_TRUE(tree.members.count(found[i])) << found[i];
    // Depths never go down along the list, and every parent comes before its children: the
    // reverse, the kill order, ends every descendant before its parent and the root last.
    if (i > 0) { EXPECT_LE(tree.members[found[i - 1]].second, tree.members[found[i]].second); }
    auto parent = tree.members[found[i]].first;
    // The root's parent is the test process, which is not in the list. For any other entry a
    // missing parent makes find return the end, whose index is too large, so the comparison below
    // fails.
    if (found[i] != root) {
      auto at = std::find(found.begin(), found.end(), parent);
      EXPECT_LT(at - found.begin(), static_cast<long>(i));
    }
  }

  test::LogLines log;
  platform::kill_process_tree(root);
  // The whole log is compared, so a warning about some member that could not be ended would fail
  // the test as well.
  EXPECT_EQ(log.lines(), std::vector<std::string>{cat("INFO Tarvelin: [KILL_PROCESS] Завершение дерева процессов PID ", root)});
  for (const auto& [pid, info] : tree.members) {
    EXPECT_TRUE(platform::wait_process_gone(pid, 2000)) << "pid " << pid << " at depth " << info.second;
  }
  // Until this wait the root is a zombie, which the loop above already accepts as gone.
  EXPECT_EQ(tree.root->wait().value(), 128 + SIGKILL);
}

TEST(KillProcessTree, GameTreeIsTakenFromGamePidOnce) {
  test::TempHome home;
  RealTree tree(home.root() / "pids");
  ASSERT_TRUE(tree.root);
  // GAME_PID is shared with the game code and outlives this test, so the reset to 0 checked below
  // also keeps later code from acting on a stale id.
  GAME_PID = tree.root->pid();
  kill_game_process_tree();
  EXPECT_EQ(GAME_PID.load(), 0u);
  for (const auto& [pid, info] : tree.members) EXPECT_TRUE(platform::wait_process_gone(pid, 2000)) << pid;
  // With GAME_PID at 0 nothing is ended.
  kill_game_process_tree();
  EXPECT_EQ(GAME_PID.load(), 0u);
}

TEST(KillProcessTree, RefusesPidZeroAndTheLauncherItself) {
  auto bystander = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"sleep"}});
  ASSERT_TRUE(bystander);
  // The launcher's own tree holds the bystander; refusing must leave both alive.
  test::LogLines log;
  const auto self = static_cast<std::uint32_t>(::getpid());
  platform::kill_process_tree(0);
  platform::kill_process_tree(self);
  // The INFO line comes before the refusal in both cases: the request is announced first and
  // checked afterwards. Nothing else may be logged.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                            "INFO Tarvelin: [KILL_PROCESS] Завершение дерева процессов PID 0",
                            "WARN Tarvelin: [KILL_PROCESS] Отказ: PID 0 не может быть завершён",
                            cat("INFO Tarvelin: [KILL_PROCESS] Завершение дерева процессов PID ", self),
                            cat("WARN Tarvelin: [KILL_PROCESS] Отказ: PID ", self, " не может быть завершён"),
                        }));
  // The bystander is a child of this process, so a tree collected from the launcher's own id would
  // have held it.
  EXPECT_EQ(bystander->try_wait().value(), std::nullopt);
  ASSERT_TRUE(bystander->kill());
  EXPECT_EQ(bystander->wait().value(), 128 + SIGKILL);
}

TEST(KillProcessTree, RefusesATreeThatHoldsTheLauncher) {
  // In a child of this test process: asked to end its own parent's tree, which holds it, the
  // launcher refuses and lives on. Were it to go ahead it would end itself first (the deepest
  // entry), so the parent is never at risk.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a separate process. Reaching _Exit at all shows that it did not end
  // itself; code 0 says that its parent still lives, and 3 that it was handed over to process 1
  // because the parent died. _Exit skips the exit handlers of the test program.
  EXPECT_EXIT(
      {
        platform::kill_process_tree(static_cast<std::uint32_t>(::getppid()));
        std::_Exit(::getppid() > 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KillProcessTree, AProcessThatNoLongerRunsIsSkipped) {
  auto child = platform::spawn_process({.program = test::test_bin_dir() / "probe_child", .args = {"exit", "0"}});
  ASSERT_TRUE(child);
  const auto pid = child->pid();
  // The wait reaps the child first, so its id names no process when the tree is asked for.
  ASSERT_EQ(child->wait().value(), 0);
  test::LogLines log;
  platform::kill_process_tree(pid);  // nothing to end, nothing to fail, nothing to warn about
  EXPECT_EQ(log.lines(), std::vector<std::string>{cat("INFO Tarvelin: [KILL_PROCESS] Завершение дерева процессов PID ", pid)});
}

}  // namespace
}  // namespace tarvelin
