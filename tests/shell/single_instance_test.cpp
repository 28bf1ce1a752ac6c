/*
 * Checks that one start per name holds a listening socket and that a later start passes its
 * arguments and working directory to it. The tests play both sides in one process:
 * check_single_instance yields the listening descriptor, a second thread connects, and
 * accept_hand_over reads what arrived. Each listening descriptor is closed by the test that
 * obtained it.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <cstring>
#include <string>

#include "core/strings.hpp"

namespace tarvelin::shell {
namespace {

// A name of its own per test process, so a running launcher is never touched.
std::string test_identifier() { return cat("com.corvanta.tarvelin.test-", getpid()); }

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  const std::string id = test_identifier();
  InstanceCheck first = check_single_instance(id, {});
  ASSERT_GE(first.listen_fd, 0) << first.warning;
  EXPECT_FALSE(first.handed_over);
  // A child process that inherited this descriptor across exec would keep the name taken after the
  // launcher had gone.
  EXPECT_EQ(fcntl(first.listen_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  HandOver mine{{"/opt/tarvelin", "--flag", "ünïcode", std::string("bad\xff")}, "/home/player"};
  // Runs on its own thread so that this one can accept while the call is still in progress.
  auto second = std::async(std::launch::async, [&] { return check_single_instance(id, mine); });
  pollfd p{first.listen_fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  auto received = accept_hand_over(first.listen_fd);
  InstanceCheck handed = second.get();
  EXPECT_TRUE(handed.handed_over);
  EXPECT_EQ(handed.listen_fd, -1);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->cwd, "/home/player");
  ASSERT_EQ(received->args.size(), 4u);
  EXPECT_EQ(received->args[2], "ünïcode");
  // The lone byte 0xff is not valid UTF-8, so it arrives as U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(received->args[3], "bad\xEF\xBF\xBD");

  close(first.listen_fd);
  // Once the first has gone, the name is free for the next start.
  InstanceCheck next = check_single_instance(id, {});
  EXPECT_GE(next.listen_fd, 0) << next.warning;
  close(next.listen_fd);
}

TEST(SingleInstance, NamesDifferPerUserAndSession) {
  const std::string a = instance_socket_name("com.corvanta.tarvelin", 1000, "/run/user/1000");
  EXPECT_TRUE(a.starts_with("com.corvanta.tarvelin.instance.1000.")) << a;
  EXPECT_NE(a, instance_socket_name("com.corvanta.tarvelin", 1001, "/run/user/1000"));
  EXPECT_NE(a, instance_socket_name("com.corvanta.tarvelin", 1000, "/run/user/1000-b"));
  EXPECT_EQ(a, instance_socket_name("com.corvanta.tarvelin", 1000, "/run/user/1000"));
  // On Linux sun_path has 108 bytes and an abstract name starts after a leading zero byte, so this
  // allows at most 106 characters.
  EXPECT_LT(a.size(), sizeof(sockaddr_un{}.sun_path) - 1);
}

TEST(SingleInstance, GarbageOnTheSocketIsIgnored) {
  // The suffix keeps this name apart from the other test's, since both share the process id.
  const std::string id = test_identifier() + "-garbage";
  InstanceCheck first = check_single_instance(id, {});
  ASSERT_GE(first.listen_fd, 0);
  auto writer = std::async(std::launch::async, [&] {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string name = instance_socket_name(id, getuid(), runtime ? runtime : "");
    // The zero byte left at sun_path[0] selects the abstract namespace. Such names have no
    // terminator, so the length passed to connect must end exactly after the name.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    connect(fd, reinterpret_cast<sockaddr*>(&address),
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
    (void)!write(fd, "not json\n", 9);
    close(fd);
  });
  pollfd p{first.listen_fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_FALSE(accept_hand_over(first.listen_fd));
  writer.get();
  close(first.listen_fd);
}

}  // namespace
}  // namespace tarvelin::shell
