/*
 * Counts TCP connections to watched addresses and tells those of the game from those of other
 * programs. The link between the two is the socket inode: it stands in a row of the kernel's TCP
 * table and again in the descriptor links of the process that owns the socket. Most checks run on
 * a made-up folder shaped like /proc, where rows and links are chosen freely; the last test asks
 * the real system. A result without a value means that nothing is known, which callers must keep
 * apart from a count of zero.
 */
#include "platform/tcp_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_home.hpp"

namespace tarvelin::platform {
namespace {

namespace fs = std::filesystem;

// The made-up tables begin with the kernel's title line, so the reader has to get past it before
// the first row.
constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kHeader6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when "
    "retrnsmt   uid  timeout inode\n";

// One table row as the kernel writes it: addresses in its hex form, the port 25565 is 63DD.
std::string row(const std::string& local, const std::string& remote, const std::string& state, unsigned inode) {
  return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  1000        0 " +
         std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

constexpr std::uint32_t kGame = 4242;
const std::vector<Ipv4Address> kWatched = {{10, 0, 0, 5}, {127, 0, 0, 1}};
constexpr std::uint16_t kPort = 25565;

// A folder laid out like /proc with the game's descriptors 100 and 101 (sockets 100, 101).
struct FakeProc {
  // Has to stay above root: members are initialised in the order they are declared, and root is
  // built from home.
  test::TempHome home;
  fs::path root = home.root() / "proc";

  FakeProc() {
    fs::create_directories(root / "net");
    fs::create_directories(root / std::to_string(kGame) / "fd");
    link("0", "/dev/null");
    link("5", "socket:[100]");
    link("6", "socket:[101]");
    link("7", "pipe:[100200]");
  }
  void link(const std::string& fd, const std::string& target) {
    // The targets need not exist. A symbolic link keeps any text, and that text, such as
    // "socket:[100]", is all that matters here.
    fs::create_symlink(target, root / std::to_string(kGame) / "fd" / fd);
  }
  void tcp(const std::string& rows) { test::write_text(root / "net/tcp", kHeader + rows); }
  void tcp6(const std::string& rows) { test::write_text(root / "net/tcp6", kHeader6 + rows); }
  std::optional<PeerConnections> count() { return count_peer_connections_in(root, kGame, kWatched, kPort); }
};

TEST(TcpTable, RowsCountByStatePeerAndOwner) {
  struct Case {
    const char* label;
    std::string tcp;
    std::string tcp6;
    // True when a counted row carries an inode of the game, here 100 or 101; every other counted
    // row adds one to the next field. In "both tables" the inodes are 16, 100 and 17, which gives
    // true and 2. A row counts only if its state is 01 and its remote end, not its local one, is a
    // watched address with the watched port.
    bool owner;
    std::uint32_t others;
  };
  const std::string local = "0100007F:D431";
  const std::string watched = "0100007F:63DD";      // 127.0.0.1:25565
  const std::string second = "0500000A:63DD";       // 10.0.0.5:25565
  // An IPv6 address is written as four 32-bit words, each with its bytes reversed. The prefix
  // ::ffff therefore reads FFFF0000 in the third word, and the IPv4 address fills the fourth.
  const std::string mapped = "0000000000000000FFFF00000100007F:63DD";
  const std::string local6 = "0000000000000000FFFF00000100007F:D431";
  const std::vector<Case> cases = {
      {"the game's row", row(local, watched, "01", 100), "", true, 0},
      {"someone else's rows", row(local, watched, "01", 7) + row(local, second, "01", 8), "", false, 2},
      {"the second address counts", row(local, second, "01", 101), "", true, 0},
      {"not established", row(local, watched, "0A", 9) + row(local, watched, "06", 10) + row(local, watched, "08", 100), "",
       false, 0},
      {"another port", row(local, "0100007F:63DE", "01", 11), "", false, 0},
      {"another address", row(local, "0200007F:63DD", "01", 12), "", false, 0},
      {"the game's listening end", row(watched, "00000000:0000", "0A", 100), "", false, 0},
      {"an IPv4-mapped row of the game", "", row(local6, mapped, "01", 101), true, 0},
      {"an IPv4-mapped row of another", "", row(local6, mapped, "01", 13), false, 1},
      {"a real IPv6 peer", "", row(local6, "00000000000000000000000001000000:63DD", "01", 14), false, 0},
      {"a near miss of the mapped prefix", "", row(local6, "0000000000000000FFFE00000100007F:63DD", "01", 15), false, 0},
      {"both tables", row(local, watched, "01", 16), row(local6, mapped, "01", 100) + row(local6, mapped, "01", 17), true, 2},
      {"a pipe inode is not a socket of the game", row(local, watched, "01", 100200), "", false, 1},
      {"a damaged row", "   0: garbage\n" + row(local, watched, "01", 18), "", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeProc proc;
    proc.tcp(c.tcp);
    proc.tcp6(c.tcp6);
    auto got = proc.count();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->owner_connected, c.owner);
    EXPECT_EQ(got->others, c.others);
  }
}

TEST(TcpTable, WhatCannotBeReadMeansNothingKnownExceptAMissingIpv6Table) {
  {
    FakeProc proc;  // no IPv6 on this system: no tcp6 at all
    proc.tcp(row("0100007F:D431", "0100007F:63DD", "01", 9));
    auto got = proc.count();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->others, 1u);
  }
  {
    FakeProc proc;  // no IPv4 table
    proc.tcp6("");
    EXPECT_FALSE(proc.count());
  }
  {
    FakeProc proc;  // an IPv6 table that cannot be read
    proc.tcp("");
    // A folder in place of the file exists but gives no text, so it must not be taken for a system
    // without IPv6.
    fs::create_directories(proc.root / "net/tcp6");
    EXPECT_FALSE(proc.count());
  }
  {
    FakeProc proc;  // the game has ended: its descriptor list is gone
    proc.tcp(row("0100007F:D431", "0100007F:63DD", "01", 100));
    // The row with inode 100 is still in the table, but without the descriptor links nobody can
    // say whose it is, so no count may be given.
    fs::remove_all(proc.root / std::to_string(kGame));
    EXPECT_FALSE(proc.count());
  }
}

TEST(TcpTable, TheSystemTablesAnswerForALiveProcessAndNothingForAnEndedOne) {
  test::ChildProcess child(test::sleep_command(30));
  const auto pid = static_cast<std::uint32_t>(child.pid());
  auto got = count_peer_connections(pid, kWatched, 1);
  ASSERT_TRUE(got);
  // Only the owner is checked: the sleeping child opens no connection, while what other programs
  // on the machine do is not under the test's control.
  EXPECT_FALSE(got->owner_connected);
  child.kill();
  // The wait reaps the child, after which its folder under /proc is gone and the next call can
  // know nothing.
  ASSERT_TRUE(child.wait(std::chrono::seconds(5)));
  EXPECT_FALSE(count_peer_connections(pid, kWatched, 1));
}

}  // namespace
}  // namespace tarvelin::platform
