/*
 * Checks how connections to the game server are attributed to the game or to other processes, and
 * how the server's name becomes the addresses to watch. Real child processes connect to local
 * listeners, and probe_session() is asked only once the listeners have accepted them all. The name
 * tests use the system's resolver first and then a replacement.
 */
#include "minecraft/session_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/name_resolver.hpp"
#include "support/child_process.hpp"
#include "support/fault_listeners.hpp"
#include "support/log_lines.hpp"
#include "support/paths.hpp"

namespace tarvelin::minecraft {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4Address;

constexpr Ipv4Address kLoopback{127, 0, 0, 1};

// A fake game (or any other process) holding connections until it is killed.
test::ChildOptions connecting(const std::string& target) {
  test::ChildOptions options;
  options.argv = {(test::test_bin_dir() / "fake_java").string()};
  options.env["FAKE_JAVA_CONNECT"] = target;
  // Two minutes, well beyond the 30 seconds accepted() may wait, so the connections are still open
  // when the probes run.
  options.env["FAKE_JAVA_SLEEP_MS"] = "120000";
  return options;
}

// Waits until the listener has taken `n` connections; false after a generous limit.
bool accepted(const test::SilentListener& listener, int n) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (listener.accepted() < n) {
    // Gives up instead of hanging the run when a child fails to start or connect.
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SessionProbe, TheGameIsToldApartFromEveryOtherProcess) {
  test::SilentListener server;
  test::SilentListener elsewhere;
  const std::string port = std::to_string(server.port());
  // The game connects the way a JVM does, through a dual-stack IPv6 socket.
  test::ChildProcess game(connecting("[::ffff:127.0.0.1]:" + port));
  // The suffix asks for two connections, which with the game's one makes the three awaited below.
  test::ChildProcess other(connecting("127.0.0.1:" + port + ",2"));
  test::ChildProcess unrelated(connecting("127.0.0.1:" + std::to_string(elsewhere.port())));
  ASSERT_TRUE(accepted(server, 3));
  ASSERT_TRUE(accepted(elsewhere, 1));

  // The first address has no connections; a match on any address in the list is enough.
  const std::vector<Ipv4Address> watched{{10, 9, 8, 7}, kLoopback};
  const auto server_port = static_cast<std::uint16_t>(server.port());
  auto probe = probe_session(static_cast<std::uint32_t>(game.pid()), watched, server_port);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->game_connected);
  // Both come from the other process. The unrelated one uses a different port and is left out.
  EXPECT_EQ(probe->foreign_connections, 2u);

  // Seen from the other process, the game's connection is the foreign one.
  probe = probe_session(static_cast<std::uint32_t>(other.pid()), watched, server_port);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->game_connected);
  EXPECT_EQ(probe->foreign_connections, 1u);

  // Another address: nothing counts.
  const std::vector<Ipv4Address> wrong{{10, 9, 8, 7}};
  probe = probe_session(static_cast<std::uint32_t>(game.pid()), wrong, server_port);
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->game_connected);
  EXPECT_EQ(probe->foreign_connections, 0u);

  // Once the game has ended there is no probe at all.
  game.kill();
  ASSERT_TRUE(game.wait(5s));
  // Although the other process is still connected, the answer is empty, which differs from a probe
  // that found no game connection.
  EXPECT_FALSE(probe_session(static_cast<std::uint32_t>(game.pid()), watched, server_port));
}

TEST(SessionProbe, ResolvingKeepsIpv4AnswersInTheResolversOrder) {
  test::LogLines log{"Tarvelin::minecraft::session_probe"};
  EXPECT_EQ(resolve_server_addresses("localhost", 25565), (std::vector<Ipv4Address>{kLoopback}));
  EXPECT_EQ(resolve_server_addresses("10.1.2.3", 25565), (std::vector<Ipv4Address>{{10, 1, 2, 3}}));
  EXPECT_EQ(log.size(), 0u);

  platform::ScopedResolver stand_in([](std::string_view host, std::uint16_t port) -> Result<std::vector<platform::IpAddress>> {
    EXPECT_EQ(port, 25570);
    if (host == "mc.example") {
      // Of four answers three remain: the IPv6 one is dropped, while the repeated address is kept
      // and nothing is sorted.
      return std::vector<platform::IpAddress>{Ipv4Address{10, 0, 0, 2}, platform::Ipv6Address{0x20, 1, 0xd, 0xb8},
                                              Ipv4Address{10, 0, 0, 1}, Ipv4Address{10, 0, 0, 2}};
    }
    return fail("Name or service not known");
  });
  EXPECT_EQ(resolve_server_addresses("mc.example", 25570),
            (std::vector<Ipv4Address>{{10, 0, 0, 2}, {10, 0, 0, 1}, {10, 0, 0, 2}}));
  // A failed lookup gives an empty list and one warning, not an error for the caller to handle.
  EXPECT_TRUE(resolve_server_addresses("nowhere.example", 25570).empty());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN Tarvelin::minecraft::session_probe: [Gate] Не удалось разрешить "
                                                   "адрес сервера nowhere.example: Name or service not known"}));
}

}  // namespace
}  // namespace tarvelin::minecraft
