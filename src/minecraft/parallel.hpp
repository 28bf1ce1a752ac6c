#pragma once
// Work split over the blocking pool with the calling thread taking part.
//
// `run_parallel(n, fn)` calls fn(0) … fn(n-1), each exactly once, on the caller and on up to
// `helpers` pool threads, and returns when all have finished. Because the caller works through
// the items itself, it never waits on a pool that is busy elsewhere (it may itself be a pool
// thread): a helper that starts late finds nothing left and leaves without touching `fn`.
// An exception thrown by an item reaches the caller after every item has finished.
//
// One blocking job beside the caller (`Background`, `run_blocking_job`) is core/blocking.hpp.
#include <cstddef>
#include <functional>

namespace tarvelin::minecraft {

// Pool threads worth asking for CPU-bound work: one per processor besides the caller.
std::size_t parallel_helpers();

void run_parallel(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t helpers = parallel_helpers());

}  // namespace tarvelin::minecraft
