#include "platform/free_memory.hpp"

#include <malloc.h>

namespace tarvelin::platform {

namespace {
// The main heap and one arena for every other thread. The threads' hot paths (hashing,
// downloads, extraction) allocate per file rather than per block read, so they seldom meet on
// the arena's lock; glibc's default is eight arenas per processor.
constexpr int kAllocatorArenas = 2;
}  // namespace

void return_free_memory() { (void)::malloc_trim(0); }

void limit_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, kAllocatorArenas); }

}  // namespace tarvelin::platform
