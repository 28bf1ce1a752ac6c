#pragma once
// Work split over the blocking pool with the calling thread taking part.
//
// `run_parallel(n, fn)` calls fn(0) … fn(n-1), each exactly once, on the caller and on up to
// `helpers` pool threads, and returns when all have finished. Because the caller works through
// the items itself, it never waits on a pool that is busy elsewhere (it may itself be a pool
// thread): a helper that starts late finds nothing left and leaves without touching `fn`.
//
// `Background` starts one job on the pool at once; `finish()` runs it on the caller when no
// pool thread has taken it yet, else waits for it. An exception thrown by an item or the job
// reaches the caller (from `run_parallel` after every item has finished, from `finish`); the
// destructor waits for the job and drops its exception. `run_blocking_job` is one Background
// job finished at once, its exception turned into a text.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "core/result.hpp"

namespace tarvelin::minecraft {

// Pool threads worth asking for CPU-bound work: one per processor besides the caller.
std::size_t parallel_helpers();

void run_parallel(std::size_t n, const std::function<void(std::size_t)>& fn, std::size_t helpers = parallel_helpers());

class Background {
 public:
  explicit Background(std::function<void()> job);
  ~Background();  // finishes the job if `finish` was not called
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  void finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `job` as a `Background` job and waits for it. The error is the text of what the job
// threw ("неизвестная ошибка" for anything that is not an exception).
Status run_blocking_job(const std::function<void()>& job);

}  // namespace tarvelin::minecraft
