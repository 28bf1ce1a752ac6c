#pragma once
// OpenSSL for the whole process, started without its clean-up at exit.
//
// Left to itself, OpenSSL frees its global state from an exit handler. The launcher leaves
// while threads still work (the blocking pool is never joined, a download may be under way,
// idle threads end on their own schedule), and a thread that starts or ends its use of
// OpenSSL while that clean-up runs corrupts it: the exit crashes. Started this way, the state
// stays until the system takes it back with the process.
//
// Call first in `main`, before any thread starts and before anything else uses OpenSSL: the
// first start decides, later ones change nothing.
namespace tarvelin::crypto {

void start_library();

}  // namespace tarvelin::crypto
