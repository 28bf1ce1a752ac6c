#pragma once
// One launcher per user session: the first start listens on an abstract Unix socket named
// after the application identifier, the user id and the session's runtime folder
// ($XDG_RUNTIME_DIR); a later start hands its arguments and working folder over to it and ends.
//
// Both ends check the peer's credentials: the running launcher ignores connections from other
// users, and a starting launcher hands over only to a process of its own user.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::shell {

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

struct InstanceCheck {
  // The listening socket of the first instance (close-on-exec, non-blocking), or -1.
  int listen_fd = -1;
  // Another launcher of this user runs and has received `mine`.
  bool handed_over = false;
  // Why the launcher runs without the guard (the name is taken by another user, …).
  std::string warning;
};

// The abstract socket name (without the leading NUL byte); `runtime_dir` may be empty.
std::string instance_socket_name(std::string_view identifier, uid_t uid, std::string_view runtime_dir);

// Hands over to a running launcher, or becomes the one that listens.
InstanceCheck check_single_instance(std::string_view identifier, const HandOver& mine);

// Accepts one waiting connection and reads its hand-over; nothing for a connection of another
// user or a malformed message.
std::optional<HandOver> accept_hand_over(int listen_fd);

}  // namespace tarvelin::shell
