#include "main/command_tasks.hpp"

#include <exception>
#include <thread>

#include <asio/post.hpp>

#include "core/runtime.hpp"

namespace tarvelin {

// Command bodies and launcher tasks are plain functions that may block on the network or the
// disk, so they run on the runtime's pool for blocking work rather than on its task threads,
// where a few long launches or fetches would hold up every timer. An exception that escapes
// a task is logged instead of taking a pool thread down.
void spawn_task(std::function<void()> task) {
  asio::post(runtime::blocking_pool(), [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      runtime::report_task_exception(std::current_exception());
    }
  });
}

void spawn_thread_task(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      runtime::report_task_exception(std::current_exception());
    }
  }).detach();
}

}  // namespace tarvelin
