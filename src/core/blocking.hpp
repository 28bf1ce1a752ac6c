#pragma once
// One blocking job run beside the caller, on the runtime's pool for blocking work.
//
// `Background` starts the job on the pool at once; `finish()` runs it on the caller when no
// pool thread has taken it yet, else waits for it. So a caller that is itself a pool thread
// never waits on a pool that is busy elsewhere — waiting on a future from the same pool could
// hold every pool thread at once, each waiting for a job none of them is free to run. An
// exception thrown by the job reaches the caller from `finish`; the destructor finishes the
// job and drops its exception.
//
// `run_blocking_job` is one Background job finished at once, its exception turned into a
// text. Any thread may use both.
#include <functional>
#include <memory>

#include "core/result.hpp"

namespace tarvelin::runtime {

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

}  // namespace tarvelin::runtime
