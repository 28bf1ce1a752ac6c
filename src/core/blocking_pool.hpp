#pragma once
// The pool for blocking work: threads start when work arrives and end after a while idle.
//
// A job posted when no thread is free starts a new thread, up to `max_threads`; at the limit
// it waits in the queue (in order) for the next free thread. A thread that finds no job for
// `linger` ends, so a process at rest holds none. Jobs run in the order they were posted;
// an exception a job lets out is logged and the thread goes on. Any thread may post.
//
// `on_rest`, when given, runs on a waiting thread once no job has started or ended for
// `rest_after` (the linger by default, never longer) and some job has started or ended since
// it last ran: once after each burst of work, soon after it rather than when its threads end,
// also while long jobs (a periodic sleep, a download) keep threads of their own. A job posted
// meanwhile to that thread alone waits until the hook returns. The runtime's pool hands freed
// memory back to the system there.
//
// It is an Asio execution context: `asio::post(pool, fn)` and coroutines started on
// `pool.get_executor()` run on it. The destructor lets the threads finish every queued job,
// then joins them; the runtime's own pool is never destroyed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

namespace tarvelin::runtime {

class BlockingPool : public asio::execution_context {
 public:
  using Job = std::move_only_function<void()>;

  BlockingPool(std::size_t max_threads, std::chrono::milliseconds linger, std::function<void()> on_rest = {},
               std::optional<std::chrono::milliseconds> rest_after = std::nullopt);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(Job job);

  std::size_t max_threads() const { return max_threads_; }

  struct Counts {
    std::size_t alive = 0;  // threads running a job or waiting for one
    std::size_t idle = 0;   // of those, the ones waiting
  };
  Counts counts() const;
  // Waits until `condition` holds for the counts; false when `timeout` passed first.
  bool wait_until(const std::function<bool(const Counts&)>& condition, std::chrono::milliseconds timeout) const;

  class executor_type {
   public:
    explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

    BlockingPool& query(asio::execution::context_t) const noexcept { return *pool_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
      return asio::execution::blocking.never;
    }
    executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F>
    void execute(F&& fn) const {
      pool_->post(Job(std::forward<F>(fn)));
    }

    bool running_in_this_thread() const noexcept { return pool_->running_in_this_thread(); }

    friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.pool_ != b.pool_; }

   private:
    BlockingPool* pool_;
  };

  executor_type get_executor() noexcept { return executor_type(*this); }
  // Whether the calling thread is one of this pool's.
  bool running_in_this_thread() const noexcept;

 private:
  using Clock = std::chrono::steady_clock;

  void work();
  void note_activity();  // a job started or ended; the caller holds the mutex

  const std::size_t max_threads_;
  const std::chrono::milliseconds linger_;
  const std::function<void()> on_rest_;
  const std::chrono::milliseconds rest_after_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;             // a job arrived, or the pool is stopping
  mutable std::condition_variable changed_;  // the counts changed
  std::deque<Job> queue_;
  std::size_t idle_ = 0;                     // threads waiting for a job
  std::size_t alive_ = 0;
  bool stopping_ = false;
  bool rested_ = true;                       // on_rest ran (or nothing ran yet) and no job has started or ended since
  Clock::time_point last_activity_{};        // when a job last started or ended
  std::list<std::thread> running_;
  std::vector<std::thread> ended_;           // threads that left their loop, not yet joined
};

}  // namespace tarvelin::runtime
