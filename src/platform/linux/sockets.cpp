#include "platform/sockets.hpp"

#include <sys/socket.h>

namespace tarvelin::platform {

int open_socket_closed_on_exec(int family, int type, int protocol) {
  // Marked in the same call, so a program started on another thread meanwhile never gets it.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace tarvelin::platform
