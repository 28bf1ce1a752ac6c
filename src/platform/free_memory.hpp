#pragma once
// Handing memory the process has freed back to the system, and keeping it few places to hold.
//
// The allocator keeps freed memory for reuse, in the main heap and in each thread's own
// arena; after a burst of work that memory stays counted against the process although
// nothing uses it. `return_free_memory` gives back what is free (whole free pages in every
// arena). It changes no allocation and is safe from any thread at any time; it only costs
// time, so call it when the process falls idle, not on a hot path.
//
// `limit_allocator_arenas` caps how many arenas the allocator makes for threads. Each arena
// keeps the top of its heap (up to about twice the largest block freed lately) and its own
// scraps even after `return_free_memory`, so a process whose pools come and go with many
// threads ends up holding half a megabyte per arena it ever made. Call it first in `main`,
// before other threads start; later calls may have no effect.
namespace tarvelin::platform {

void return_free_memory();

void limit_allocator_arenas();

}  // namespace tarvelin::platform
