#pragma once
// Command bodies of server access: `check_device_ban` and `server_status`.
namespace tarvelin::minecraft {

void register_gate_commands();

}  // namespace tarvelin::minecraft
