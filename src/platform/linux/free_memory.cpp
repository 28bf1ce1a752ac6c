#include "platform/free_memory.hpp"

#include <malloc.h>

namespace tarvelin::platform {

namespace {
// The main heap and one arena for every other thread. The threads' hot paths allocate per file
// at most (hashing keeps its read buffer and digest context per thread), so they seldom meet
// on the arena's lock: against glibc's default of eight arenas per processor, the cold check
// and the sync measure the same, and the idle process stays smaller.
constexpr int kAllocatorArenas = 2;
}  // namespace

void return_free_memory() { (void)::malloc_trim(0); }

void limit_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, kAllocatorArenas); }

}  // namespace tarvelin::platform
