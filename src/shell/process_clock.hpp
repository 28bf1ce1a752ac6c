#pragma once
// How long this process has been running, for start-up measurements in the log.
#include <cstdint>

namespace tarvelin::shell {

// Milliseconds since the kernel started this process (10 ms resolution).
std::int64_t milliseconds_since_process_start();

}  // namespace tarvelin::shell
