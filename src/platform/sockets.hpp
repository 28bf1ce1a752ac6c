#pragma once
// Sockets that stay with this process: every program the launcher starts (the game, a link
// opener) would otherwise inherit the open connections its HTTP clients keep between requests.
namespace tarvelin::platform {

// A socket of the given family, type and protocol (the values `socket` takes), closed on exec;
// -1 when it cannot be made.
int open_socket_closed_on_exec(int family, int type, int protocol);

}  // namespace tarvelin::platform
