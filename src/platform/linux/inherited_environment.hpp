#pragma once
// The environment a child process starts from. Any thread.
#include <string>
#include <vector>

namespace tarvelin::platform::linux_detail {

// The process's environment as NAME=value entries, without what set_own_environment added.
std::vector<std::string> inherited_environment();

}  // namespace tarvelin::platform::linux_detail
