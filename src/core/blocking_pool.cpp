#include "core/blocking_pool.hpp"

#include <algorithm>

#include "core/runtime.hpp"

namespace tarvelin::runtime {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds linger, std::function<void()> on_rest,
                           std::optional<std::chrono::milliseconds> rest_after)
    : max_threads_(max_threads == 0 ? 1 : max_threads), linger_(linger), on_rest_(std::move(on_rest)),
      rest_after_(std::min(rest_after.value_or(linger), linger)) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    changed_.wait(lock, [&] { return alive_ == 0; });
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread.join();
}

void BlockingPool::post(Job job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Each waiting thread takes one job when woken; start a thread only when the waiting
    // ones cannot cover the queue.
    if (queue_.size() <= idle_ || alive_ >= max_threads_) {
      wake_.notify_one();
    } else {
      ++alive_;
      running_.emplace_back([this] { work(); });
      changed_.notify_all();
    }
    ended.swap(ended_);
  }
  // Threads that ended have left their loop; joining them takes no time.
  for (auto& thread : ended) thread.join();
}

BlockingPool::Counts BlockingPool::counts() const {
  std::lock_guard lock(mutex_);
  return Counts{alive_, idle_};
}

bool BlockingPool::wait_until(const std::function<bool(const Counts&)>& condition,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return condition(Counts{alive_, idle_}); });
}

namespace {
// The pool whose thread this is, if any.
thread_local const BlockingPool* current_pool = nullptr;
}  // namespace

bool BlockingPool::running_in_this_thread() const noexcept { return current_pool == this; }

void BlockingPool::note_activity() {
  rested_ = false;
  last_activity_ = Clock::now();
}

void BlockingPool::work() {
  current_pool = this;
  std::unique_lock lock(mutex_);
  const auto has_work = [&] { return !queue_.empty() || stopping_; };
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      note_activity();
      lock.unlock();
      try {
        job();
      } catch (...) {
        report_task_exception(std::current_exception());
      }
      job = nullptr;  // the job's captures are released before the thread waits again
      lock.lock();
      note_activity();  // what the job freed is free only now
      continue;
    }
    if (stopping_) break;
    ++idle_;
    changed_.notify_all();
    const auto give_up = Clock::now() + linger_;
    bool woken = false;
    for (;;) {
      // Wake for the rest when one is owed and falls due before this thread would end.
      const bool rest_owed = on_rest_ && !rested_;
      const auto rest_due = last_activity_ + rest_after_;
      const auto until = rest_owed && rest_due < give_up ? rest_due : give_up;
      if ((woken = wake_.wait_until(lock, until, has_work))) break;
      if (on_rest_ && !rested_ && Clock::now() >= last_activity_ + rest_after_) {
        // Quiet for long enough: this thread rests for the pool, still counted as waiting.
        rested_ = true;
        lock.unlock();
        on_rest_();
        lock.lock();
        if ((woken = has_work())) break;
      }
      if (Clock::now() >= give_up) break;
    }
    --idle_;
    changed_.notify_all();
    if (woken) continue;
    break;
  }
  // Hand our own thread object to whoever joins next; it is joinable until we return.
  auto self = std::this_thread::get_id();
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get_id() == self) {
      ended_.push_back(std::move(*it));
      running_.erase(it);
      break;
    }
  }
  --alive_;
  changed_.notify_all();
}

}  // namespace tarvelin::runtime
