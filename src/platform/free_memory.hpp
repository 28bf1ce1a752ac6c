#pragma once
// Handing memory the process has freed back to the system.
//
// The allocator keeps freed memory for reuse, in the main heap and in each thread's own
// arena; after a burst of work that memory stays counted against the process although
// nothing uses it. `return_free_memory` gives back what is free (whole free pages in every
// arena). It changes no allocation and is safe from any thread at any time; it only costs
// time, so call it when the process falls idle, not on a hot path.
namespace tarvelin::platform {

void return_free_memory();

}  // namespace tarvelin::platform
