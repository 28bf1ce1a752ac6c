#pragma once
// The user script that gives the page its bridge object before any page script runs.
#include <string>
#include <string_view>

namespace tarvelin::shell {

// The name of the script message handler the bridge posts calls to.
inline constexpr std::string_view kBridgeHandler = "tarvelin";

// The script for the top frame of the page origin. `token` is a per-process secret the
// script keeps in its closure and sends with every call, so only this script's calls count.
std::string bridge_script(std::string_view token);

}  // namespace tarvelin::shell
