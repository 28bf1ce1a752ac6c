#include "platform/free_memory.hpp"

#include <malloc.h>

namespace tarvelin::platform {

namespace {
// The main heap and one arena for every other thread. The cold check's threads allocate next
// to nothing per file (hashing keeps its read buffer and digest context per thread), so against
// glibc's default of eight arenas per processor the check measures the same. The sync's
// transfer threads do meet on the arena's lock, in libcurl's and OpenSSL's allocations per
// request and per record: the default spares about a fifth of the sync's waits but hardly
// any of its time, and leaves the idle process a few megabytes larger, one leftover heap top
// per thread that ever allocated. So the limit stays.
constexpr int kAllocatorArenas = 2;
}  // namespace

void return_free_memory() { (void)::malloc_trim(0); }

void limit_allocator_arenas() { (void)::mallopt(M_ARENA_MAX, kAllocatorArenas); }

}  // namespace tarvelin::platform
