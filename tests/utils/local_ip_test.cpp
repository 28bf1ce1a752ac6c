#include "utils/local_ip.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/build_settings.hpp"
#include "support/settings_file.hpp"

namespace tarvelin::utils {
namespace {

// An IPv4 address of this machine other than loopback: connecting to it stays on the machine.
std::optional<std::string> own_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

class LocalIp : public ::testing::Test {
 protected:
  void probe(std::string primary, std::string secondary) {
    BuildSettings s = build_settings();
    s.local_ip_probe_primary = std::move(primary);
    s.local_ip_probe_secondary = std::move(secondary);
    use_.emplace(s);
  }
  std::optional<ScopedBuildSettings> use_;
};

TEST_F(LocalIp, LoopbackRoutesGiveNoAddress) {
  probe("127.0.0.1", "127.0.0.1");
  EXPECT_EQ(detect_local_ip(), std::nullopt);
  EXPECT_EQ(local_ip_towards("127.0.0.1", 80), std::nullopt);
  EXPECT_EQ(local_ip_towards("0.0.0.0", 80), std::nullopt);
}

TEST_F(LocalIp, UnusableTargetsGiveNoAddress) {
  for (const char* target : {"", "::1", "not an address", "300.1.1.1", "1.1.1.1:80"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(local_ip_towards(target, 80), std::nullopt);
  }
  probe("::1", "");
  EXPECT_EQ(detect_local_ip(), std::nullopt);
}

TEST(LocalIpWorld, ServiceWorldKeepsTheProbeOnLoopback) {
  test::ServiceWorld world;
  EXPECT_EQ(build_settings().local_ip_probe_primary, "127.0.0.1");
  EXPECT_EQ(build_settings().local_ip_probe_secondary, "127.0.0.1");
  EXPECT_EQ(detect_local_ip(), std::nullopt);
}

// The first target failing, the second's route decides; nothing is sent to it.
TEST_F(LocalIp, SecondTargetAfterTheFirstFails) {
  const auto own = own_address();
  if (!own) GTEST_SKIP() << "no IPv4 address besides loopback";

  // A listener on the target's port 80 sees no datagram (binding it needs the right to).
  int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(80);
  ::inet_pton(AF_INET, own->c_str(), &at.sin_addr);
  const bool listening = ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;

  probe("::1", *own);
  EXPECT_EQ(detect_local_ip(), own);
  probe(*own, "127.0.0.1");
  EXPECT_EQ(detect_local_ip(), own);

  if (listening) {
    char byte;
    EXPECT_EQ(::recv(listener, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  }
  ::close(listener);
}

}  // namespace
}  // namespace tarvelin::utils
